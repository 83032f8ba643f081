// Renders one page through PDFBench's renderer beside `mutool draw` on the
// same page, as whole processes taking turns; prints medians, min-max, the
// ratio and the peak memory of each side (getrusage of the child), and the
// time each process reports for the page alone (load and draw the page, the
// document already open): ours measured around GetImage, mutool's "-s t".
//
//   pdf_render_bench FILE.pdf [--page N] [--dpi 150] [--runs 10] [--mutool PATH]
//   pdf_render_bench --once FILE.pdf N DPI     (one render, used by the above)
//
// Pages are 1-based, as mutool counts them. Neither side writes the picture.
#include "PDFConvert.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Sample
{
    double seconds;
    long peakKiB;
    double pageMs;  // the page alone, as the process reports it
};

// Opens the document and renders the page once; 0 when a picture came out.
// Prints "page <ms>": loading and drawing the page in the open document.
int RenderOnce(const char* path, int page, double dpi)
{
    PDFConvert pdf;
    if (!pdf.Init() || !pdf.LoadPDF(path))
        return 2;
    const auto start = std::chrono::steady_clock::now();
    const QImage image = pdf.GetImage(page - 1, float(dpi / 72.0));
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("page %.1f\n", ms);
    return image.isNull() ? 3 : 0;
}

// The number after `key` in text ("page 12.5", "total 13ms"); -1 when absent.
double NumberAfter(const std::string& text, const char* key)
{
    const size_t at = text.find(key);
    return at == std::string::npos ? -1 : std::atof(text.c_str() + at + std::strlen(key));
}

// Runs argv as a child process; its wall time, peak resident memory and the
// page time it printed after `key` on the stream `reportFd` (1 or 2).
bool Run(const std::vector<std::string>& argv, int reportFd, const char* key, Sample* out)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int report[2];
    if (pipe(report) != 0)
        return false;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        dup2(report[1], reportFd);
        if (FILE* null = freopen("/dev/null", "w", reportFd == 1 ? stderr : stdout))
            (void)null;
        close(report[0]);
        close(report[1]);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(report[1]);
    std::string text;
    std::array<char, 4096> chunk;
    ssize_t got;
    while ((got = read(report[0], chunk.data(), chunk.size())) > 0)
        text.append(chunk.data(), size_t(got));
    close(report[0]);
    int status = 0;
    struct rusage usage = {};
    if (wait4(pid, &status, 0, &usage) != pid)
        return false;
    out->pageMs = NumberAfter(text, key);
    out->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    out->peakKiB = usage.ru_maxrss;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void Report(const char* name, const std::vector<Sample>& samples)
{
    std::vector<double> times, pages;
    long peak = 0;
    for (const Sample& s : samples) {
        times.push_back(s.seconds * 1000);
        pages.push_back(s.pageMs);
        peak = std::max(peak, s.peakKiB);
    }
    std::printf("%-24s process median %7.1f ms (min-max %6.1f - %6.1f)   page alone median %6.1f ms (min-max %6.1f - "
                "%6.1f)   peak memory %5.1f MiB\n",
                name, Median(times), *std::min_element(times.begin(), times.end()),
                *std::max_element(times.begin(), times.end()), Median(pages),
                *std::min_element(pages.begin(), pages.end()), *std::max_element(pages.begin(), pages.end()),
                peak / 1024.0);
}

int Usage()
{
    std::fprintf(stderr, "usage: pdf_render_bench FILE.pdf [--page N] [--dpi 150] [--runs 10] [--mutool PATH]\n");
    return 2;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc == 5 && std::strcmp(argv[1], "--once") == 0)
        return RenderOnce(argv[2], std::atoi(argv[3]), std::atof(argv[4]));
    if (argc < 2 || argv[1][0] == '-')
        return Usage();
    const std::string file = argv[1];
    int page = 1, runs = 10;
    std::string dpi = "150", mutool = "mutool";
    for (int i = 2; i + 1 < argc + 1; i += 2) {
        if (i + 1 >= argc)
            return Usage();
        const std::string opt = argv[i], value = argv[i + 1];
        if (opt == "--page")
            page = std::atoi(value.c_str());
        else if (opt == "--dpi")
            dpi = value;
        else if (opt == "--runs")
            runs = std::atoi(value.c_str());
        else if (opt == "--mutool")
            mutool = value;
        else
            return Usage();
    }
    if (page < 1 || runs < 1 || std::atof(dpi.c_str()) <= 0)
        return Usage();

    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return 1;
    self[n] = '\0';
    const std::vector<std::string> ours = {self, "--once", file, std::to_string(page), dpi};
    const std::vector<std::string> peer = {mutool, "draw", "-q", "-s", "t", "-r", dpi, file, std::to_string(page)};

    std::vector<Sample> ourSamples, peerSamples;
    for (int i = 0; i < runs; ++i) {
        // Taking turns, each side first every other round.
        for (int side = 0; side < 2; ++side) {
            const bool oursNow = (side == 0) == (i % 2 == 0);
            Sample s;
            if (!(oursNow ? Run(ours, 1, "page ", &s) : Run(peer, 2, "total ", &s))) {
                std::fprintf(stderr, "%s failed\n", oursNow ? "our renderer" : mutool.c_str());
                return 1;
            }
            (oursNow ? ourSamples : peerSamples).push_back(s);
        }
    }
    std::printf("page %d of %s at %s dpi, %d runs each, whole processes taking turns\n", page, file.c_str(),
                dpi.c_str(), runs);
    Report("PDFConvert (PDFBench)", ourSamples);
    Report("mutool draw", peerSamples);
    std::vector<double> a, b, pa, pb;
    for (const Sample& s : ourSamples) {
        a.push_back(s.seconds);
        pa.push_back(s.pageMs);
    }
    for (const Sample& s : peerSamples) {
        b.push_back(s.seconds);
        pb.push_back(s.pageMs);
    }
    std::printf("ratio of medians (ours / mutool draw): whole process %.2f, page alone %.2f\n", Median(a) / Median(b),
                Median(pa) / Median(pb));
    return 0;
}
