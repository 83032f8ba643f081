#pragma once
// The folder the programs a test runs log into: the test's own, which
// tests/support/run-test gives as TIRVO_LOG_DIR, else the default one.

#include <cstdlib>
#include <string>

inline std::string TestLogFolder()
{
    const char* dir = std::getenv("TIRVO_LOG_DIR");
    return dir && *dir == '/' ? std::string(dir) : std::string("/tmp/tirvo_log");
}
