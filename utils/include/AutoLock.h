// A non-recursive critical section and its scope lock.
#pragma once

#include <mutex>

namespace TCommon {

class CriticalSection {
public:
    CriticalSection();
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;
    ~CriticalSection();

    // Waits as long as needed; returns 1. The holder must not lock again.
    int Lock();
    int Unlock();

private:
    std::mutex* m_pMutex;
};

class CAutoLock {
public:
    explicit CAutoLock(CriticalSection& section);
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;
    ~CAutoLock();

private:
    CriticalSection* m_pSection;
};

} // namespace TCommon
