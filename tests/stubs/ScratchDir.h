/*
 * The constructor makes the folder and the destructor removes it, with m_path as the record of
 * ownership: it stays empty when creation fails, and then nothing is removed.
 */
#pragma once
// A fresh folder under the system temporary directory, removed with its
// content when the object goes.

#include <cstdlib>
#include <filesystem>
#include <string>

class ScratchDir
{
public:
    explicit ScratchDir(const std::string& tag = "tirvo-test")
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + tag + "-XXXXXX";
        // mkdtemp replaces the six X's in place, so pattern then holds the real name.
        if (mkdtemp(pattern.data()))
            m_path = pattern;
    }
    ~ScratchDir()
    {
        // With an error_code, a failed removal is not thrown out of the destructor.
        std::error_code ec;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};
