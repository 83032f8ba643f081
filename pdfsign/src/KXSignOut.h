// One pending signed output: bytes in memory, or a file.
#ifndef KX_SIGN_OUT_H
#define KX_SIGN_OUT_H

#include <podofo/podofo.h>

#include <cstdio>

#include "TString.h"

class CKXSignOut {
public:
    // Memory mode: a buffer with room for `size` bytes that grows as written.
    explicit CKXSignOut(unsigned int size);
    // File mode: the output is the file at `path`.
    explicit CKXSignOut(const char* path);
    virtual ~CKXSignOut();
    CKXSignOut(const CKXSignOut&) = delete;
    CKXSignOut& operator=(const CKXSignOut&) = delete;

    PoDoFo::PdfRefCountedBuffer* GetBuffer() const { return m_pOutBuffer; }
    const char* GetFilePath() const { return m_strOutPath.GetUTF8(); }
    void RenameFile(const char* path);

    // buf NULL: *len = size. Otherwise copies all bytes when *len is large
    // enough (0) or returns 2011; a file that cannot be read gives the PDF
    // object library's error number.
    unsigned int ReadStream(unsigned char* buf, unsigned int* len);
    // Copies all bytes to `file` in chunks; 1 when complete.
    int SaveFile(FILE* file);

private:
    PoDoFo::PdfRefCountedBuffer* m_pOutBuffer;
    TCommon::TString m_strOutPath;
};

#endif
