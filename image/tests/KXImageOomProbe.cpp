// Decodes a picture too large for a lowered address-space limit and checks
// that the failure leaves no picture and gives back every byte the codec took,
// so that the next decode still works.
//
//   kximage_oom_probe MARGIN_MB BOMB AFTER
//
// The limit is the probe's own address space at start plus MARGIN_MB. Exit 0
// when BOMB fails cleanly (twice) and AFTER then decodes; 1 otherwise.
#include <malloc.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "KXImage.h"

namespace {

long VmSizeBytes()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    long kb = 0;
    while (status >> key) {
        if (key == "VmSize:" && status >> kb) return kb * 1024;
        status.ignore(1 << 16, '\n');
    }
    return 0;
}

size_t HeapInUse()
{
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

std::vector<unsigned char> Read(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int failures = 0;

void Expect(bool ok, const char* what)
{
    if (ok) return;
    std::printf("FAILED: %s\n", what);
    ++failures;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s MARGIN_MB BOMB AFTER\n", argv[0]);
        return 2;
    }
    std::vector<unsigned char> bomb = Read(argv[2]), after = Read(argv[3]);
    if (bomb.empty() || after.empty()) return 2;
    const rlim_t limit = static_cast<rlim_t>(VmSizeBytes()) + (static_cast<rlim_t>(std::atol(argv[1])) << 20);
    const struct rlimit rl = {limit, limit};
    if (setrlimit(RLIMIT_AS, &rl) != 0) return 2;

    KXImage image;
    const size_t before = HeapInUse();
    for (int round = 0; round < 2; ++round) {
        Expect(!image.Decode(bomb.data(), static_cast<unsigned>(bomb.size()), 0), "the bomb decoded");
        std::printf("bomb refused: %s\n", image.GetLastError());
        Expect(!image.IsValid() && image.GetWidth() == 0 && image.GetDIB() == nullptr, "a picture was left");
        Expect(HeapInUse() < before + (8u << 20), "memory was kept after the failure");
    }
    Expect(image.Decode(after.data(), static_cast<unsigned>(after.size()), 0), "the next picture failed");
    Expect(image.IsValid(), "no picture after the next decode");
    return failures == 0 ? 0 : 1;
}
