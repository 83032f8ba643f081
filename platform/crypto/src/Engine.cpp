/*
 * Holds the process-wide state that key objects and boxes share, and runs the thread that notices
 * key folders coming and going. Init reads the failure hook and the root, then replaces the
 * watcher thread unless one already runs for that root; Shutdown stops it and ends the sessions
 * still in use. The thread collects the paths of vanished folders from inotify events and passes
 * them to NotifyBoxes, then repeats the rescan for a short while. The root, hook table and session
 * map are under m_mutex, while the box set has its own recursive mutex, held during calls into
 * boxes.
 */
#include "Engine.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "FileUtil.h"
#include "KeyBox.h"
#include "KeyFolder.h"
#include "tirvo_crypto_errors.h"

namespace tc {

namespace {
// After a change under the root, rescan a few more times: a folder made
// with mkdir gets its manifest a moment later.
const int kRecheckMs = 250;
// An event sets the counter to 9: one pass runs at once and eight more follow at 250 ms, so
// rescans go on for about two seconds after the last event.
const int kRechecks = 8;
} // namespace

Engine& Engine::Get()
{
    static Engine* e = new Engine();  // lives until exit; threads may still use it
    return *e;
}

// Fills the table from a comma-separated list of name or name=code; the caller holds m_mutex. For
// example "A,B=5,=3" maps A to TC_ERR_INJECTED and B to 5, and drops the last item for lack of a
// name. Base 0 in strtol also admits hex codes.
void Engine::ReadHook()
{
    m_hook.clear();
    const char* failList = getenv("TIRVO_CRYPTO_FAIL");
    std::string s = failList ? failList : "";
    size_t pos = 0;
    while (pos < s.size()) {
        size_t end = s.find(',', pos);
        if (end == std::string::npos)
            end = s.size();
        std::string item = s.substr(pos, end - pos);
        pos = end + 1;
        size_t eq = item.find('=');
        std::string name = item.substr(0, eq);
        int code = TC_ERR_INJECTED;
        if (eq != std::string::npos) {
            long v = strtol(item.c_str() + eq + 1, nullptr, 0);
            // Injected answers 0 for "no hook", so a code of 0 or one that is no number keeps
            // TC_ERR_INJECTED.
            if (v != 0)
                code = (int)v;
        }
        if (!name.empty())
            m_hook[name] = code;
    }
    m_hookOn = !m_hook.empty();
}

// m_watchMutex orders starting and stopping; m_mutex is never held while
// the watcher is joined, since the watcher takes it itself.
void Engine::Init()
{
    std::lock_guard<std::mutex> watch(m_watchMutex);
    std::string root = KeyRootFromEnv();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ReadHook();
        // A repeated Init with the same root only refreshes the hook. The joinable test matters
        // because Root() may have set m_root before any watcher was started.
        if (m_watcher.joinable() && root == m_root)
            return;
    }
    StopWatcher();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_root = root;
    }
    MakeDirs0700(root);
    StartWatcher(root);
}

void Engine::Shutdown()
{
    std::lock_guard<std::mutex> watch(m_watchMutex);
    StopWatcher();
    std::lock_guard<std::mutex> lock(m_mutex);
    // The map holds weak pointers, so sessions that no key object keeps are skipped. The session's
    // own mutex is taken because its users change the state under it.
    for (auto& e : m_sessions)
        if (auto s = e.second.lock()) {
            std::lock_guard<std::mutex> sl(s->m);
            s->End();
        }
}

std::string Engine::Root()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_root.empty())
        m_root = KeyRootFromEnv();
    return m_root;
}

int Engine::Injected(const char* call)
{
    // The atomic flag spares calls the lock when no hook is set, which is the normal case.
    if (!m_hookOn)
        return 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_hook.find(call);
    return it == m_hook.end() ? 0 : it->second;
}

// A new serial gets an empty weak pointer from operator[], whose lock() is null just like an
// expired one, so both cases create a session. Callers with the same serial share one login for as
// long as at least one of them holds the pointer.
std::shared_ptr<KeySession> Engine::Session(const std::string& serial)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::shared_ptr<KeySession> s = m_sessions[serial].lock();
    if (!s) {
        s = std::make_shared<KeySession>();
        m_sessions[serial] = s;
    }
    return s;
}

void Engine::AddBox(KeyBox* box)
{
    std::lock_guard<std::recursive_mutex> lock(m_boxMutex);
    m_boxes.insert(box);
}

void Engine::RemoveBox(KeyBox* box)
{
    std::lock_guard<std::recursive_mutex> lock(m_boxMutex);
    m_boxes.erase(box);
}

bool Engine::HasBox(KeyBox* box)
{
    std::lock_guard<std::recursive_mutex> lock(m_boxMutex);
    return m_boxes.count(box) != 0;
}

bool Engine::OnWatcherThread() const
{
    return std::this_thread::get_id() == m_watcherId;
}

void Engine::NotifyBoxes(const std::vector<std::string>& gonePaths)
{
    std::lock_guard<std::recursive_mutex> lock(m_boxMutex);
    // Iterates over a copy, since a callback on this thread can take the recursive mutex again and
    // add or remove boxes, which would invalidate iterators into the set.
    std::vector<KeyBox*> boxes(m_boxes.begin(), m_boxes.end());
    for (KeyBox* b : boxes)
        for (const std::string& path : gonePaths)
            b->FolderGone(path);
    for (KeyBox* b : boxes)
        if (m_boxes.count(b))  // a callback may have destroyed another box
            b->RescanAndNotify();
}

namespace {

// Folders in the root that are no key yet (no readable manifest): a key
// being copied in. They are watched until they are complete.
std::vector<std::string> IncompleteFolders(const std::string& root)
{
    std::vector<std::string> out;
    for (const std::string& name : ListDir(root)) {
        KeyFolder f(root + "/" + name);
        KeyManifest m;
        if (IsDir(f.Path()) && f.LoadManifest(m) != TC_OK)
            out.push_back(name);
    }
    return out;
}

} // namespace

void Engine::StartWatcher(const std::string& root)
{
    m_stopFd = eventfd(0, EFD_CLOEXEC);
    if (m_stopFd < 0)
        return;
    // The thread gets the descriptor by value: when it is detached, StopWatcher sets the member to
    // -1 while the loop still has to poll the old number.
    int stopFd = m_stopFd;
    m_watcher = std::thread([this, stopFd, root] { WatchLoop(stopFd, root); });
    m_watcherId = m_watcher.get_id();
}

void Engine::StopWatcher()
{
    if (m_watcher.joinable()) {
        // Nobody reads the eventfd, so it stays readable after this write and the loop sees the
        // stop at its next poll, even if it is busy notifying now.
        uint64_t one = 1;
        (void)!write(m_stopFd, &one, sizeof one);
        if (std::this_thread::get_id() == m_watcher.get_id()) {
            m_watcher.detach();  // stopped from a callback: it ends by itself and keeps its fd
            m_stopFd = -1;
        } else {
            m_watcher.join();
        }
    }
    // Reached after the join, because the thread polls this descriptor until it ends. In the
    // detached case the member is already -1 and nothing is closed.
    if (m_stopFd >= 0)
        close(m_stopFd);
    m_stopFd = -1;
    m_watcherId = std::thread::id();
}

void Engine::WatchLoop(int stopFd, std::string root)
{
    int in = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    int wd = -1;
    int rechecks = 0;
    std::map<int, std::string> partial;  // watches on incomplete key folders
    const uint32_t mask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
    const uint32_t partialMask = IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB | IN_ONLYDIR;
    for (;;) {
        // Tried again on each pass while the root has no watch, so a root that is missing or was
        // replaced gets picked up once a directory exists at the path.
        if (wd < 0 && in >= 0) {
            wd = inotify_add_watch(in, root.c_str(), mask | IN_ONLYDIR);
            if (wd >= 0)
                rechecks = kRechecks;  // the root (re)appeared
        }
        struct pollfd fds[2] = {{stopFd, POLLIN, 0}, {in, POLLIN, 0}};
        // Polls every 250 ms while the root is unwatched or rescans are due, otherwise sleeps
        // until an event or the stop signal.
        int timeout = (wd < 0 || rechecks > 0) ? kRecheckMs : -1;
        int n = poll(fds, in >= 0 ? 2 : 1, timeout);
        if (n < 0)
            continue;
        if (fds[0].revents & POLLIN)
            break;
        std::vector<std::string> gone;
        if (n > 0 && (fds[1].revents & POLLIN)) {
            alignas(struct inotify_event) char buf[4096];
            ssize_t len;
            while ((len = read(in, buf, sizeof buf)) > 0) {
                for (char* p = buf; p < buf + len;) {
                    auto* ev = (struct inotify_event*)p;
                    // The root itself went away or was moved. Resetting wd makes the next pass
                    // watch whatever is then at the same path.
                    if (ev->wd == wd && (ev->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF))) {
                        inotify_rm_watch(in, wd);
                        wd = -1;
                    } else if (ev->wd == wd && ev->len > 0 && (ev->mask & (IN_DELETE | IN_MOVED_FROM))) {
                        gone.push_back(root + "/" + ev->name);  // pulled out: its session ends now
                    } else if (ev->wd != wd && (ev->mask & IN_IGNORED)) {
                        // The kernel has already removed this watch, for instance because the
                        // folder was deleted, so only the map entry is left to drop.
                        partial.erase(ev->wd);
                    }
                    // Records vary in length: ev->len counts the name with its padding and is 0
                    // when there is no name.
                    p += sizeof(struct inotify_event) + ev->len;
                }
            }
            // One more than kRechecks, as the pass just below uses one up at once.
            rechecks = kRechecks + 1;
        }
        if (rechecks > 0) {
            --rechecks;
            NotifyBoxes(gone);
            // Without a watch on the root the list is empty, which makes the loop below drop the
            // remaining partial watches.
            std::vector<std::string> now = in >= 0 && wd >= 0 ? IncompleteFolders(root) : std::vector<std::string>();
            for (auto it = partial.begin(); it != partial.end();) {
                if (std::find(now.begin(), now.end(), it->second) == now.end()) {
                    inotify_rm_watch(in, it->first);
                    it = partial.erase(it);
                } else {
                    ++it;
                }
            }
            for (const std::string& name : now) {
                bool watched = false;
                for (const auto& e : partial)
                    watched = watched || e.second == name;
                // A manifest written inside a folder raises no event on the root, hence a separate
                // watch on each incomplete folder. It is removed above once the manifest loads or
                // the folder is gone.
                int w = watched ? -1 : inotify_add_watch(in, (root + "/" + name).c_str(), partialMask);
                if (w >= 0)
                    partial[w] = name;
            }
        }
    }
    if (in >= 0)
        close(in);
}

} // namespace tc
