#include "KeyBox.h"

#include <algorithm>

#include "FileUtil.h"

namespace tc {

KeyBox::KeyBox()
{
    Engine::Get().AddBox(this);
}

KeyBox::~KeyBox()
{
    Engine::Get().RemoveBox(this);  // waits for a running callback
}

int KeyBox::ScanLocked()
{
    std::string root = Engine::Get().Root();
    RemoveRootLeftovers(root);
    std::vector<KeyObject*> found;
    for (const std::string& name : ListDir(root)) {
        KeyFolder folder(root + "/" + name);
        KeyManifest m;
        folder.Settle();  // a key that cannot be settled now is listed as it stands
        if (folder.LoadManifest(m) != 0)
            continue;
        KeyObject* obj = nullptr;
        for (auto& o : m_all)
            if (o->SameKey(folder.Path(), m.serial)) {
                obj = o.get();
                break;
            }
        if (!obj) {
            m_all.emplace_back(new KeyObject(folder, m));
            obj = m_all.back().get();
        } else {
            obj->Rename(m.name);  // renamed meanwhile (by another process)
        }
        if (std::find(found.begin(), found.end(), obj) == found.end())
            found.push_back(obj);
    }
    for (KeyObject* old : m_current)
        if (std::find(found.begin(), found.end(), old) == found.end())
            old->SetPresent(false);
    for (KeyObject* now : found)
        now->SetPresent(true);
    m_current = found;
    return 0;
}

int KeyBox::Enum()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return ScanLocked();
}

unsigned KeyBox::Count()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return (unsigned)m_current.size();
}

KeyObject* KeyBox::At(unsigned index)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return index < m_current.size() ? m_current[index] : nullptr;
}

void KeyBox::SetHandler(TIRVO_CRYPTO::IKeyEvent* handler)
{
    std::lock_guard<std::recursive_mutex> cb(Engine::Get().BoxMutex());
    std::lock_guard<std::mutex> lock(m_mutex);
    if (handler && !m_handler) {
        ScanLocked();
        m_notified = m_current;  // events only for changes from now on
    }
    m_handler = handler;
}

void KeyBox::FolderGone(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& o : m_all)
        if (o->Folder().Path() == path)
            o->Logout();
}

void KeyBox::RescanAndNotify()
{
    std::vector<KeyObject*> removed, inserted;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_handler)
            return;  // sessions of pulled keys ended in FolderGone
        ScanLocked();
        for (KeyObject* k : m_notified)
            if (std::find(m_current.begin(), m_current.end(), k) == m_current.end())
                removed.push_back(k);
        for (KeyObject* k : m_current)
            if (std::find(m_notified.begin(), m_notified.end(), k) == m_notified.end())
                inserted.push_back(k);
        m_notified = m_current;
    }
    // m_mutex is free during the calls, so the handler may use the box; a
    // handler removed by an earlier call gets no further call, and a box a
    // callback destroyed is not touched again (the engine's box mutex, held
    // by the watcher, keeps other threads from destroying it meanwhile).
    auto call = [this](unsigned event, KeyObject* k) {
        if (!Engine::Get().HasBox(this))
            return false;
        TIRVO_CRYPTO::IKeyEvent* h;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            h = m_handler;
        }
        if (h)
            h->DeviceEventCallBack(event, k);
        return true;
    };
    for (KeyObject* k : removed)
        if (!call(TIRVO_CRYPTO::TOKEN_REMOVED, k))
            return;
    for (KeyObject* k : inserted)
        if (!call(TIRVO_CRYPTO::TOKEN_INSERTED, k))
            return;
}

} // namespace tc
