/*
 * Passes each piece through the cipher run and on to the output file, then wipes the buffer;
 * Finish commits the file only if no Feed failed.
 */
#include "CipherFile.h"

#include "Contexts.h"

namespace tc {

int CipherFile::Feed(const unsigned char* data, size_t length)
{
    if (!data && length)
        return m_broken = TC_ERR_INVALID_PARAM;
    m_chunk.clear();
    int rc = run.Update(data, length, m_chunk);
    if (rc == TC_OK && !out.Write(m_chunk.data(), m_chunk.size()))
        rc = TC_ERR_IO;
    Wipe(m_chunk);
    if (rc != TC_OK)
        m_broken = rc;
    return rc;
}

int CipherFile::Finish()
{
    // Checked before Final, so a run with a lost piece never reaches Commit.
    if (m_broken != TC_OK)
        return m_broken;
    Bytes last;
    int rc = run.Final(last);
    if (rc == TC_OK && !out.Write(last.data(), last.size()))
        rc = TC_ERR_IO;
    Wipe(last);
    if (rc == TC_OK && !out.Commit())
        rc = TC_ERR_IO;
    return rc;  // a failed run leaves no output file (OutFile drops it)
}

} // namespace tc
