// Files of a key that change together, all or nothing (an installation:
// keys, certificates and the manifest). Under the key's lock the new files
// and a plan ("put N REL", "drop REL") are written into a staging folder
// ".install-*" of the key; renaming it to ".install" decides. Then each new
// file takes its place and the dropped names go. What a kill leaves is
// settled by the next holder of the key's lock: a decided journal is
// finished, an undecided one removed. Readers that see either settle
// before they read (KeyFolder::Settle).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Der.h"

namespace tc {

class FolderLock;

class KeyJournal {
public:
    explicit KeyJournal(const FolderLock& lock) : m_lock(lock) {}
    // rel: below the key ("containers/c0/sign.key", "manifest"), each part a
    // safe name.
    void Put(const std::string& rel, const Bytes& data) { m_puts.emplace_back(rel, data); }
    void Drop(const std::string& rel) { m_drops.push_back(rel); }
    // TC_OK once decided: the files are in place, or the next holder of the
    // lock puts them there. Otherwise the key is as it was: TC_ERR_IO,
    // TC_ERR_KEY_REMOVED (pulled out before the decision), TC_ERR_INVALID_PARAM
    // (a name that is no path below the key).
    int Commit();
    // For the lock's holder.
    static void Recover(int keyDir);
    // A journal's name, decided or not: one runs, or a kill left it.
    static bool IsJournalName(const char* name);

private:
    int Stage(int staging) const;
    // Finishes the decided journal; false when a step failed (it stays).
    static bool RollForward(int keyDir);

    const FolderLock& m_lock;
    std::vector<std::pair<std::string, Bytes>> m_puts;
    std::vector<std::string> m_drops;
};

} // namespace tc
