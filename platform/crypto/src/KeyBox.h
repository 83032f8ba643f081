// A key box: the keys found under the key root by the last scan. Key objects
// live as long as the box, so a pointer handed out never dangles; a key that
// is unplugged and plugged in again gets its old object back.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "KeyObject.h"

namespace tc {

class KeyBox {
public:
    KeyBox();
    ~KeyBox();

    int Enum();
    unsigned Count();
    KeyObject* At(unsigned index);
    void SetHandler(TIRVO_CRYPTO::IKeyEvent* handler);
    // Watcher thread: rescan and tell the handler what changed since it
    // was last told. Runs under the engine's box mutex.
    void RescanAndNotify();
    // Watcher thread: the folder at path went away; its key's session ends
    // at once (even when it comes back before the next scan).
    void FolderGone(const std::string& path);

private:
    int ScanLocked();

    std::mutex m_mutex;
    std::vector<std::unique_ptr<KeyObject>> m_all;  // every object ever made
    std::vector<KeyObject*> m_current;              // plugged keys, folder order
    std::vector<KeyObject*> m_notified;             // what the handler knows
    TIRVO_CRYPTO::IKeyEvent* m_handler = nullptr;
};

} // namespace tc
