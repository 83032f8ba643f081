// Test helpers: temporary key roots with keys made like tirvo-softkey makes
// them, small file and process helpers.
#pragma once

#include <string>
#include <vector>

#include "Der.h"

namespace testkeys {

// A fresh folder under the temporary directory, removed by the destructor.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// Makes a key (alg "RSA" or "SM2") below root; returns the serial.
std::string MakeKey(const std::string& root, const std::string& alg, const std::string& serial,
                    const std::string& pin = "12345678", bool unplugged = false, bool strongRule = false);
// Adds a seal with a small PNG picture; returns the seal file.
std::string AddSeal(const std::string& root, const std::string& serial, const std::string& name,
                    unsigned widthMm, unsigned heightMm);

tc::Bytes ReadAll(const std::string& path);
void WriteAll(const std::string& path, const tc::Bytes& data);
void WriteAll(const std::string& path, const std::string& text);
// Runs a shell command; returns its exit status, output (stdout+stderr) in out.
int Run(const std::string& command, std::string* out = nullptr);
std::string Quote(const std::string& s);
tc::Bytes RandomData(size_t n, unsigned seed);
// A tiny valid PNG (2x2 red).
tc::Bytes SmallPng();

} // namespace testkeys
