// Engines, key boxes and seal collections.
#include <mutex>

#include "Engine.h"
#include "FileUtil.h"
#include "Handles.h"
#include "KeyBox.h"
#include "SealInfo.h"
#include "TLog.h"

namespace TIRVO_CRYPTO {

using tc::Engine;
using tc::KeyBox;

// Exposes key boxes and seal collections as opaque void* handles. Both are registered under a kind
// when they are made, the calls that use them check that kind before casting, and the destroying
// calls take the handle back before deleting. KXReadSeals builds a SealList from the folder of a
// key, and the list owns its seals until KXSealObjectDetach hands one over. Seals that are
// detached, or decoded from a signature, belong to the caller.
int InitEngines()
{
    Engine::Get().Init();
    TC_HOOK("InitEngines");
    return TC_OK;
}

void UnintEngines()
{
    Engine::Get().Shutdown();
}

void* CreateKeyBox()
{
    if (Engine::Get().Injected("CreateKeyBox"))
        return nullptr;
    // The nothrow form turns a failed allocation of the box into a null return, and a null box is
    // not registered.
    KeyBox* box = new (std::nothrow) KeyBox();
    if (box)
        tc::RegisterHandle(box, tc::H_KEYBOX);
    return box;
}

void DestroyKeyBox(void* box)
{
    if (tc::TakeHandle(box, tc::H_KEYBOX))
        delete static_cast<KeyBox*>(box);
}

int SetEventHandler(void* box, IKeyEvent* handler)
{
    TC_HOOK("SetEventHandler");
    if (!tc::HasHandle(box, tc::H_KEYBOX))
        return TC_ERR_BAD_HANDLE;
    static_cast<KeyBox*>(box)->SetHandler(handler);
    return TC_OK;
}

int EnumUKeys(void* box)
{
    TC_HOOK("EnumUKeys");
    if (!tc::HasHandle(box, tc::H_KEYBOX))
        return TC_ERR_BAD_HANDLE;
    return static_cast<KeyBox*>(box)->Enum();
}

int GetUKeyCount(void* box, unsigned int* count)
{
    TC_HOOK("GetUKeyCount");
    if (!count)
        return TC_ERR_INVALID_PARAM;
    if (!tc::HasHandle(box, tc::H_KEYBOX))
        return TC_ERR_BAD_HANDLE;
    *count = static_cast<KeyBox*>(box)->Count();
    return TC_OK;
}

IKeyObject* GetUKey(void* box, unsigned int index)
{
    if (!tc::HasHandle(box, tc::H_KEYBOX))
        return nullptr;
    return static_cast<KeyBox*>(box)->At(index);
}

namespace {

struct SealList {
    std::mutex m;
    // Owns the seals. Pointers given out by KXGetSealObject are borrowed and die with the list
    // unless they are detached first.
    std::vector<std::unique_ptr<tc::SealInfo>> seals;
};

} // namespace

int KXReadSeals(unsigned int keyType, IKeyObject* key, void** seals)
{
    TC_HOOK("KXReadSeals");
    if (!key || !seals)
        return TC_ERR_INVALID_PARAM;
    *seals = nullptr;
    auto* k = static_cast<tc::KeyObject*>(key);
    int rc = k->CheckPresent();
    if (rc != TC_OK)
        return rc;
    std::unique_ptr<SealList> list(new SealList());
    const tc::KeyFolder& folder = k->Folder();
    for (const std::string& name : folder.List("seals")) {
        // The length test must come first because size() - 4 would wrap for shorter names. "a.esl"
        // has 5 characters and passes, while a bare ".esl" has 4 and is skipped.
        if (name.size() < 5 || name.compare(name.size() - 4, 4, ".esl") != 0)
            continue;
        tc::Bytes der;
        std::unique_ptr<tc::SealInfo> seal;
        // One bad file does not fail the call: it is logged and left out, so TC_OK can come with
        // fewer seals than files, or with none.
        if (!folder.ReadFile(tc::KeyFolder::SealName(name), tc::kMaxSealFile, der)
            || tc::SealInfo::Parse(der.data(), der.size(), seal) != TC_OK) {
            TLOG_WRITE(TCommon::LVL_WARNING, "seal file %s skipped: unreadable", name.c_str());
            continue;
        }
        list->seals.push_back(std::move(seal));
    }
    *seals = list.release();
    tc::RegisterHandle(*seals, tc::H_SEALS);
    return TC_OK;
}

int KXGetSealCount(void* seals, unsigned int* count)
{
    TC_HOOK("KXGetSealCount");
    if (!count)
        return TC_ERR_INVALID_PARAM;
    if (!tc::HasHandle(seals, tc::H_SEALS))
        return TC_ERR_BAD_HANDLE;
    auto* list = static_cast<SealList*>(seals);
    std::lock_guard<std::mutex> lock(list->m);
    *count = (unsigned)list->seals.size();
    return TC_OK;
}

int KXGetSealObject(void* seals, unsigned int index, IKXSealInfo** seal)
{
    TC_HOOK("KXGetSealObject");
    if (!seal)
        return TC_ERR_INVALID_PARAM;
    *seal = nullptr;
    if (!tc::HasHandle(seals, tc::H_SEALS))
        return TC_ERR_BAD_HANDLE;
    auto* list = static_cast<SealList*>(seals);
    std::lock_guard<std::mutex> lock(list->m);
    // Valid indexes run from 0 to size - 1, so an empty list refuses index 0.
    if (index >= list->seals.size())
        return TC_ERR_INDEX;
    *seal = list->seals[index].get();
    return TC_OK;
}

int KXSealObjectDetach(void* seals, IKXSealInfo* seal)
{
    TC_HOOK("KXSealObjectDetach");
    if (!tc::HasHandle(seals, tc::H_SEALS))
        return TC_ERR_BAD_HANDLE;
    auto* list = static_cast<SealList*>(seals);
    std::lock_guard<std::mutex> lock(list->m);
    for (auto it = list->seals.begin(); it != list->seals.end(); ++it)
        if (it->get() == seal) {
            // Ownership passes to the caller here. Without release() the erase below would delete
            // the seal the caller is about to keep. Later seals move down one place: after
            // detaching index 1 of 3, the old index 2 is found at 1.
            it->release();
            list->seals.erase(it);
            return TC_OK;
        }
    return TC_ERR_SEAL_NOT_IN_LIST;
}

void KXReleasesSeals(void* seals)
{
    if (tc::TakeHandle(seals, tc::H_SEALS))
        delete static_cast<SealList*>(seals);
}

// For seals the caller owns; one still in a list would be deleted again with that list. Null is
// harmless.
void KXFreeSealInfo(IKXSealInfo* seal)
{
    delete seal;
}

int KXDecodeSealFromESignature(const unsigned char* signedValue, unsigned int len, IKXSealInfo** seal)
{
    TC_HOOK("KXDecodeSealFromESignature");
    if (!seal)
        return TC_ERR_INVALID_PARAM;
    *seal = nullptr;
    std::unique_ptr<tc::SealInfo> s;
    int rc = tc::SealInfo::FromSignature(signedValue, len, s);
    if (rc == TC_OK)
        *seal = s.release();
    return rc;
}

} // namespace TIRVO_CRYPTO
