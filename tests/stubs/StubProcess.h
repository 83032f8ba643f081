#pragma once
// Runs one of the Python stub servers of this folder for the length of a test.
// The stub binds 127.0.0.1 on a port of the system's choice and reports it;
// it stops when this object closes its standard input, or after its own
// lifetime at the latest.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

class StubProcess
{
public:
    StubProcess(const std::string& script, const std::vector<std::string>& args)
    {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0)
            return;
        if (pipe2(out, O_CLOEXEC) != 0) {
            close(in[0]);
            close(in[1]);
            return;
        }
        const std::string python = TIRVO_TEST_PYTHON;
        const std::string path = std::string(TIRVO_SOURCE_DIR) + "/tests/stubs/" + script;
        std::vector<std::string> argv{python, "-u", path};
        argv.insert(argv.end(), args.begin(), args.end());
        m_pid = fork();
        if (m_pid == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            close(in[0]); close(in[1]); close(out[0]); close(out[1]);
            std::vector<char*> cargv;
            for (auto& a : argv)
                cargv.push_back(a.data());
            cargv.push_back(nullptr);
            execv(cargv[0], cargv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        m_stdin = in[1];
        m_stdout = out[0];
        if (m_pid > 0)
            m_port = readPort();
    }

    ~StubProcess()
    {
        if (m_stdin >= 0)
            close(m_stdin);
        if (m_pid > 0) {
            for (int i = 0; i < 100; ++i) {
                if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                    m_pid = -1;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            if (m_pid > 0) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, nullptr, 0);
            }
        }
        if (m_stdout >= 0)
            close(m_stdout);
    }

    StubProcess(const StubProcess&) = delete;
    StubProcess& operator=(const StubProcess&) = delete;

    int port() const { return m_port; }
    std::string url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }

private:
    // First line of the stub's output: "PORT <n>"; 0 when none comes in two
    // minutes (Python starts slowly on a loaded machine).
    int readPort()
    {
        std::string line;
        pollfd p{m_stdout, POLLIN, 0};
        while (line.find('\n') == std::string::npos && poll(&p, 1, 120000) > 0) {
            char c[64];
            const ssize_t n = read(m_stdout, c, sizeof c);
            if (n <= 0)
                break;
            line.append(c, static_cast<size_t>(n));
        }
        if (line.rfind("PORT ", 0) != 0)
            return 0;
        return std::atoi(line.c_str() + 5);
    }

    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_stdout = -1;
    int m_port = 0;
};
