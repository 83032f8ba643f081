/*
 * Wraps SoftKeyMaker for tests: a TempDir supplies the root, MakeKey creates a key folder in it,
 * and AddSeal then needs the serial of that key. Setup failures turn into std::runtime_error
 * carrying the maker's own error text, so callers check no codes. The remaining helpers move bytes
 * to and from files, run shell commands and produce repeatable test data.
 */
#include "TestKeys.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>

#include "FileUtil.h"
#include "SoftKeyMaker.h"

namespace testkeys {

TempDir::TempDir()
{
    // An unset and an empty TMPDIR both fall back to /tmp.
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tirvo-crypto-test-XXXXXX";
    // mkdtemp overwrites the six X characters in place, so it needs the string's own writable
    // buffer. If it fails, the constructor throws and the destructor never runs, so no path is
    // removed.
    if (!mkdtemp(&tmpl[0]))
        throw std::runtime_error("mkdtemp");
    m_path = tmpl;
}

TempDir::~TempDir()
{
    tc::RemoveTree(m_path);
}

std::string MakeKey(const std::string& root, const std::string& alg, const std::string& serial,
                    const std::string& pin, bool unplugged, bool strongRule)
{
    tc::SoftKeyMaker maker(root);
    tc::NewKeyOptions o;
    o.alg = alg;
    o.pin = pin;
    // Fixed here, so a test that unlocks the PIN must pass this same SO PIN.
    o.soPin = "86427531";
    o.serial = serial;
    o.name = "Test " + alg + " " + serial;
    o.unplugged = unplugged;
    o.strongPinRule = strongRule;
    std::string out, error;
    if (maker.NewKey(o, out, error) != 0)
        throw std::runtime_error("NewKey: " + error);
    return out;
}

std::string AddSeal(const std::string& root, const std::string& serial, const std::string& name,
                    unsigned widthMm, unsigned heightMm)
{
    // The .png ending matters: o.pictureType stays empty below, and SoftKeyMaker::AddSeal then
    // takes the type from the extension.
    std::string png = root + "/.seal-" + serial + ".png";
    WriteAll(png, SmallPng());
    tc::SoftKeyMaker maker(root);
    tc::SealOptions o;
    o.serial = serial;
    o.picture = png;
    o.name = name;
    o.widthMm = widthMm;
    o.heightMm = heightMm;
    o.type = 3;
    std::string file, error;
    if (maker.AddSeal(o, file, error) != 0)
        throw std::runtime_error("AddSeal: " + error);
    unlink(png.c_str());
    return file;
}

tc::Bytes ReadAll(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return tc::Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const tc::Bytes& data)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write((const char*)data.data(), (std::streamsize)data.size());
}

void WriteAll(const std::string& path, const std::string& text)
{
    WriteAll(path, tc::Bytes(text.begin(), text.end()));
}

int Run(const std::string& command, std::string* out)
{
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p)
        return -1;
    std::string text;
    char buf[4096];
    size_t n;
    // Reads to end of output before pclose, so a command that prints a lot cannot stall on a full
    // pipe. Appending by length keeps zero bytes.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        text.append(buf, n);
    int st = pclose(p);
    if (out)
        *out = text;
    // -1 also stands for a shell ended by a signal, which has no exit status.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string Quote(const std::string& s)
{
    std::string q = "'";
    // A single quote cannot be escaped inside single quotes, so it closes the string, adds an
    // escaped quote and reopens: a'b becomes 'a'\''b'.
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

tc::Bytes RandomData(size_t n, unsigned seed)
{
    // The standard fixes the mt19937 sequence, so equal n and seed give equal bytes on every run.
    std::mt19937 rng(seed);
    tc::Bytes b(n);
    for (auto& x : b)
        x = (unsigned char)rng();
    return b;
}

tc::Bytes SmallPng()
{
    static const unsigned char png[] = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52,
        0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x02, 0x00, 0x00, 0x00, 0xFD, 0xD4, 0x9A,
        0x73, 0x00, 0x00, 0x00, 0x10, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0xF8, 0xCF, 0xC0, 0x00,
        0x44, 0x0C, 0x10, 0x0A, 0x00, 0x1F, 0xEE, 0x03, 0xFD, 0x8B, 0x5F, 0x14, 0xD4, 0x00, 0x00, 0x00,
        0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    return tc::Bytes(png, png + sizeof png);
}

} // namespace testkeys
