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
#include <vector>

#include "Ossl.h"

namespace tc {

class KeyBox;

// The signing key of one container, unsealed, with its parsed certificate,
// kept in the session so that signing does not read, unseal and parse the
// key files each time. stamp identifies the files it came from (inode,
// size, change time of both), so a changed certificate or key is noticed.
struct SignerCache {
    std::string folder, selection, container;  // selection: the session's, container: what it named
    std::string stamp;
    PkeyPtr key;
    X509Ptr cert;
};

// Login state of one physical key, shared by every key object of it.
struct KeySession {
    std::mutex m;
    bool loggedIn = false;
    SecureBytes master;      // while logged in
    std::string container;   // selected container, "" = first
    unsigned algorithm = 0;  // current algorithm, 0 = the manifest's
    // While logged in; dropped (and the key freed, which clears it) on
    // logout, key removal, certificate or key change and InitToken.
    std::shared_ptr<const SignerCache> signer;
    // Ends the session: master key wiped, cached signer dropped.
    void End()
    {
        loggedIn = false;
        master.Wipe();
        signer.reset();
    }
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
    // Whether the box is still registered (a callback may have destroyed it).
    bool HasBox(KeyBox* box);
    bool OnWatcherThread() const;

private:
    Engine() = default;
    void ReadHook();
    void StartWatcher(const std::string& root);
    void StopWatcher();
    void WatchLoop(int stopFd, std::string root);
    // Ends the sessions of keys whose folders went, then lets every box
    // rescan and tell its handler.
    void NotifyBoxes(const std::vector<std::string>& gonePaths);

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
