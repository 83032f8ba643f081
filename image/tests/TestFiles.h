// Small helpers for the image tests: a temporary folder removed on exit,
// whole-file reads and writes, and running the Pillow helper script.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

std::vector<uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const uint8_t* data, size_t size);
// Runs tests/pillow_cases.py with the given arguments; true on exit code 0.
bool RunPillow(const std::vector<std::string>& args);
