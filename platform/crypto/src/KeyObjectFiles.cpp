// Data files of a software key, random bytes and symmetric keys.
#include <unistd.h>

#include <cerrno>

#include "Contexts.h"
#include "FileUtil.h"
#include "KeyObject.h"
#include "SymmCipher.h"
#include "TString.h"

namespace tc {

namespace {

// 1 << 20 is 1,048,576 bytes. GenerateRandom accepts exactly that length and refuses one byte
// more, before it allocates anything.
constexpr unsigned kMaxRandom = 1u << 20;

// The null test comes first, so callers can hand over their argument unchecked and a null name
// ends as TC_ERR_INVALID_PARAM.
bool IsKeyFileName(const char* name)
{
    return name && KeyFolder::IsDataFileName(name);
}

} // namespace

int KeyObject::GetFileCount(unsigned int* count)
{
    TC_HOOK("GetFileCount");
    int rc = CheckCall(!count);
    if (rc != TC_OK)
        return rc;
    *count = (unsigned)m_folder.DataFiles().size();
    return TC_OK;
}

int KeyObject::GetFileName(unsigned int index, TCommon::TString* name)
{
    TC_HOOK("GetFileName");
    if (!name)  // checked here so that -Wnonnull sees it
        return TC_ERR_INVALID_PARAM;
    int rc = CheckPresent();
    if (rc != TC_OK)
        return rc;
    // The folder is listed anew on each call and no lock is held, so an index can mean another
    // file once files have been added or deleted since GetFileCount.
    std::vector<std::string> files = m_folder.DataFiles();
    // With three files, 0 to 2 are valid and 3 gives TC_ERR_INDEX; with none, every index does.
    if (index >= files.size())
        return TC_ERR_INDEX;
    *name = files[index].c_str();
    return TC_OK;
}

int KeyObject::ReadFile(const char* name, TCommon::TBuffer* content)
{
    TC_HOOK("ReadFile");
    int rc = CheckCall(!content || !IsKeyFileName(name));
    if (rc != TC_OK)
        return rc;
    std::string file = KeyFolder::DataFileName(name);
    // Tells a missing file from one that exists but cannot be read; the latter goes through
    // FailureCode, which reports a key pulled out meanwhile.
    if (!m_folder.HasFile(file))
        return TC_ERR_FILE_NOT_FOUND;
    Bytes b;
    if (!m_folder.ReadFile(file, kMaxDataFile, b))
        return FailureCode(TC_ERR_IO);
    return FillBuffer(content, b);
}

int KeyObject::WriteFile(const char* name, const unsigned char* data, unsigned int length)
{
    TC_HOOK("WriteFile");
    // Null data is accepted only with length 0. This check and the size limit come before the
    // presence check, so their codes are returned even when the key is gone.
    if (!IsKeyFileName(name) || (!data && length))
        return TC_ERR_INVALID_PARAM;
    if (length > kMaxDataFile)
        return TC_ERR_TOO_LARGE;
    int rc = CheckPresent();
    if (rc != TC_OK)
        return rc;
    // Under the key's lock: never into a format that runs or that a kill
    // left for the next holder to undo.
    FolderLock lock(m_folder);
    if (!lock.Ok())
        return lock.Result();
    return m_folder.WriteDataFile(name, data, length) ? TC_OK : lock.Failure(TC_ERR_IO);
}

int KeyObject::DeleteFile(const char* name)
{
    TC_HOOK("DeleteFile");
    int rc = CheckCall(!IsKeyFileName(name));
    if (rc != TC_OK)
        return rc;
    std::string file = KeyFolder::DataFileName(name);
    FolderLock lock(m_folder);
    if (!lock.Ok())
        return lock.Result();
    // Looked up under the lock, so another holder of the lock cannot delete the file between this
    // test and the removal.
    if (!m_folder.HasFile(file))
        return TC_ERR_FILE_NOT_FOUND;
    return m_folder.RemoveFile(file) ? TC_OK : lock.Failure(TC_ERR_IO);
}

int KeyObject::GenerateRandom(unsigned int length, TCommon::TBuffer* random)
{
    TC_HOOK("GenerateRandom");
    if (!random || length == 0)
        return TC_ERR_INVALID_PARAM;
    if (length > kMaxRandom)
        return TC_ERR_TOO_LARGE;
    int rc = CheckPresent();
    if (rc != TC_OK)
        return rc;
    Bytes b(length);
    if (!RandomBytes(b.data(), b.size()))
        return TC_ERR_FAILED;
    return FillBuffer(random, b);
}

int KeyObject::GenerateSymmKey(unsigned int type, TCommon::TBuffer* key)
{
    TC_HOOK("GenerateSymmKey");
    int rc = CheckCall(!key);
    if (rc != TC_OK)
        return rc;
    Bytes k;
    if ((rc = MakeSymmKey(type, k)) == TC_OK)
        rc = FillBuffer(key, k);
    // Runs on failure as well, so no key bytes stay behind in this local buffer.
    Wipe(k);
    return rc;
}

} // namespace tc
