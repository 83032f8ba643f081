// Process-wide state: the key root, the login sessions of physical keys, the
// key boxes, the inotify watcher thread and the failure test hook.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "Ossl.h"

namespace tc {

class KeyBox;

// Login state of one physical key, shared by every key object of it.
struct KeySession {
    std::mutex m;
    bool loggedIn = false;
    SecureBytes master;      // while logged in
    std::string container;   // selected container, "" = first
    unsigned algorithm = 0;  // current algorithm, 0 = the manifest's
};

class Engine {
public:
    static Engine& Get();

    void Init();
    void Shutdown();
    std::string Root();
    // Code the test hook gives for that call, 0 when none.
    int Injected(const char* call);
    std::shared_ptr<KeySession> Session(const std::string& serial);

    void AddBox(KeyBox* box);
    // Held while callbacks run: taking it waits for running callbacks.
    std::recursive_mutex& BoxMutex() { return m_boxMutex; }
    void RemoveBox(KeyBox* box);
    bool OnWatcherThread() const;

private:
    Engine() = default;
    void ReadHook();
    void StartWatcher(const std::string& root);
    void StopWatcher();
    void WatchLoop(int stopFd, std::string root);
    void NotifyBoxes();

    std::mutex m_watchMutex;
    std::mutex m_mutex;
    std::string m_root;
    std::map<std::string, int> m_hook;
    std::atomic<bool> m_hookOn{false};
    std::map<std::string, std::weak_ptr<KeySession>> m_sessions;
    std::set<KeyBox*> m_boxes;
    std::recursive_mutex m_boxMutex;  // guards m_boxes; held while the watcher notifies
    std::thread m_watcher;
    std::thread::id m_watcherId;
    int m_stopFd = -1;
};

} // namespace tc

// Returns the hook's code from the calling function when the hook names it.
#define TC_HOOK(call)                                                  \
    do {                                                               \
        if (int tc_hook_rc_ = ::tc::Engine::Get().Injected(call))      \
            return tc_hook_rc_;                                        \
    } while (0)
