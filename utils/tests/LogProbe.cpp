// Logs from several threads at once, then prints the file the lines went to.
//   TIRVOLogProbe <threads> <lines per thread>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "TLog.h"

namespace {

void Run(int thread, int lines)
{
    for (int i = 0; i < lines; ++i) {
        if (i % 2 == 0)
            TLOG_INFO << "thread " << thread << " line " << i;
        else
            TLOG_WRITE(TCommon::LVL_INFO, "thread %d line %d", thread, i);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    int threads = atoi(argv[1]);
    int lines = atoi(argv[2]);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back(Run, t, lines);
    for (auto& w : workers)
        w.join();
    const char* path = TCommon::TLogger::GetLogFilePath();
    printf("%s\n", path ? path : "");
    return 0;
}
