// One pending signed output: bytes in memory (its own, or the document's
// block with the update after the loaded bytes), or a file.
#ifndef KX_SIGN_OUT_H
#define KX_SIGN_OUT_H

#include <podofo/podofo.h>

#include <cstdio>

#include "PdfSigIncMemDocument.h"
#include "TString.h"

class CKXSignOut {
public:
    // Memory mode: a buffer with room for `size` bytes that grows as written.
    explicit CKXSignOut(unsigned int size);
    // File mode: the output is the file at `path`.
    explicit CKXSignOut(const char* path);
    // Document mode: the output is the first Size() bytes of the document's
    // block (SetLength), which must outlive this object.
    explicit CKXSignOut(PoDoFo::PdfSigIncMemDocument* doc);
    virtual ~CKXSignOut();
    CKXSignOut(const CKXSignOut&) = delete;
    CKXSignOut& operator=(const CKXSignOut&) = delete;

    // Own buffer of memory mode; NULL in the other modes.
    PoDoFo::PdfRefCountedBuffer* GetBuffer() const { return m_pOutBuffer; }
    PoDoFo::PdfSigIncMemDocument* GetDocument() const { return m_pDoc; }
    bool IsFile() const { return !m_pOutBuffer && !m_pDoc; }
    // The bytes of memory and document mode (NULL in file mode) and their count.
    char* Data() const;
    size_t Size() const;
    // Ends the output at `length` bytes.
    void SetLength(size_t length);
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
    PoDoFo::PdfSigIncMemDocument* m_pDoc;
    size_t m_nLength;
    TCommon::TString m_strOutPath;
};

#endif
