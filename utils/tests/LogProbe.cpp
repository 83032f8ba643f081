// Logs from several threads at once, then prints the file the lines went to.
//   TIRVOLogProbe <threads> <lines per thread>
//   TIRVOLogProbe <threads> <lines> exit   (the threads go on logging while
//                                           the program ends)
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "TLog.h"

namespace {

std::atomic<int> g_written{0};

void Run(int thread, int lines)
{
    for (int i = 0; lines < 0 || i < lines; ++i) {
        if (i % 2 == 0)
            TLOG_INFO << "thread " << thread << " line " << i;
        else
            TLOG_WRITE(TCommon::LVL_INFO, "thread %d line %d", thread, i);
        ++g_written;
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    int threads = atoi(argv[1]);
    int lines = atoi(argv[2]);
    bool exitWhileLogging = argc > 3 && strcmp(argv[3], "exit") == 0;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back(Run, t, exitWhileLogging ? -1 : lines);
    if (exitWhileLogging) {
        while (g_written < lines)
            std::this_thread::yield();
        for (auto& w : workers)
            w.detach();
    } else {
        for (auto& w : workers)
            w.join();
    }
    const char* path = TCommon::TLogger::GetLogFilePath();
    printf("%s\n", path ? path : "");
    fflush(stdout);
    return 0;
}
