/*
 * Backs the image tests with a private scratch directory, binary file transfer and a child Python
 * process whose exit status becomes a bool.
 */
#include "TestFiles.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "kximage-test-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, so the path is stored only after the call.
    if (!::mkdtemp(&pattern[0])) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(m_path, ec);
}

std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const uint8_t* data, size_t size)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

bool RunPillow(const std::vector<std::string>& args)
{
    const std::string script = std::string(TIRVO_SOURCE_DIR) + "/image/tests/pillow_cases.py";
    std::vector<std::string> argv{TIRVO_TEST_PYTHON, script};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    // These pointers refer into argv's strings, so argv must not change until execv has run.
    for (auto& a : argv) raw.push_back(&a[0]);
    raw.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execv(raw[0], raw.data());
        ::_exit(127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return false;
    // A failed execv ends the child with 127, which reads as false, as does death by a signal.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
