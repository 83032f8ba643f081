/*
 * Wraps a heap-allocated std::mutex behind Lock and Unlock, which return 1, and lets CAutoLock
 * hold it from construction to destruction.
 */
#include "AutoLock.h"

namespace TCommon {

CriticalSection::CriticalSection() : m_pMutex(new std::mutex) {}

CriticalSection::~CriticalSection()
{
    delete m_pMutex;
}

int CriticalSection::Lock()
{
    m_pMutex->lock();
    return 1;
}

int CriticalSection::Unlock()
{
    m_pMutex->unlock();
    return 1;
}

CAutoLock::CAutoLock(CriticalSection& section) : m_pSection(&section)
{
    m_pSection->Lock();
}

CAutoLock::~CAutoLock()
{
    m_pSection->Unlock();
}

} // namespace TCommon
