/*
 * Keeps one locked map from handle address to kind, so a pointer is judged by looking it up and
 * not by reading what it points to.
 */
#include "Handles.h"

#include <mutex>
#include <unordered_map>

namespace tc {

namespace {
std::mutex g_mutex;
std::unordered_map<void*, int>& Table()
{
    static auto* t = new std::unordered_map<void*, int>();  // lives until exit
    return *t;
}
} // namespace

void RegisterHandle(void* h, int kind)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Table()[h] = kind;
}

bool HasHandle(void* h, int kind)
{
    if (!h)
        return false;
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = Table().find(h);
    return it != Table().end() && it->second == kind;
}

// Check and removal share one lock, so of two threads taking the same handle just one gets true.
bool TakeHandle(void* h, int kind)
{
    if (!h)
        return false;
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = Table().find(h);
    if (it == Table().end() || it->second != kind)
        return false;
    Table().erase(it);
    return true;
}

} // namespace tc
