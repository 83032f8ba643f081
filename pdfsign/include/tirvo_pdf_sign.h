// PDF signature library: load a PDF, sign it with seal pictures by
// incremental update and verify its signatures. All cryptography stays with
// the caller, reached through IPdfEvent.
#ifndef TIRVO_PDF_SIGN_H
#define TIRVO_PDF_SIGN_H

#include <ctime>

#include "DIBAPI.h"

#define TIRVO_PDF_SIGN_API __attribute__((visibility("default")))

// Result codes kept as the instance's last error (0 = success). Besides
// these the last error can hold an error number of the PDF object library
// and any value that OnSign or OnVerify returned.
enum KXPDFResult : unsigned int {
    KXPDF_OK = 0,
    KXPDF_ERR_PICTURE = 501,             // the picture cannot be loaded, decoded or has no size
    KXPDF_ERR_NO_DOCUMENT = 2000,        // no document is loaded
    KXPDF_ERR_FILE_NOT_FOUND = 2001,     // the file does not exist
    KXPDF_UPDATED_AFTER = 2002,          // CheckSignature: sound, but later updates follow the signed revision
    KXPDF_ERR_PAGE_RANGE = 2003,         // page, page range or page list out of range
    KXPDF_ERR_NO_SEAL = 2004,            // no valid seal picture
    KXPDF_ERR_NOT_PARSED = 2005,         // signatures have not been parsed
    KXPDF_ERR_PARSE_FAILED = 2006,       // parsing failed or was cancelled
    KXPDF_ERR_INDEX = 2007,              // index out of range (or no signature to roll back)
    KXPDF_ERR_NOT_SIGNABLE = 2008,       // the loaded document cannot be signed
    KXPDF_ERR_BYTE_RANGE = 2009,         // the signature's byte range is not trustworthy
    KXPDF_ERR_NO_EVENT = 2010,           // no callback object for verification
    KXPDF_ERR_BUFFER_TOO_SMALL = 2011,   // the caller's buffer is too small
    KXPDF_ERR_OUTPUT_FAILED = 2012,      // the signed output could not be written to the target path
    KXPDF_ERR_SIGNATURE_TOO_LARGE = 2013,// the signature is larger than the reserved room
    KXPDF_ERR_SIGNING_OPEN = 2014,       // a signing is still open: its contents are not filled yet
    KXPDF_ERR_NO_SIGNING = 2015,         // no signing is open
    KXPDF_ERR_READ = 2016,               // the document bytes cannot be read
    KXPDF_ERR_NULL_LENGTH = 2017,        // the length pointer is NULL
    KXPDF_ERR_NO_MEMORY = 2019,          // out of memory for the signed or verified bytes
    KXPDF_ERR_CHECK_FAILED = 2020,       // the structure check failed
    KXPDF_ERR_ROLLBACK = 2021,           // the last update cannot be rolled back
    KXPDF_ERR_CHANGED_AFTER = 2022,      // CheckSignature: later updates changed the document beyond sealing
    KXPDF_ERR_SIGNATURE_SIZE = 2023,     // SetSignatureSize: more room than the library reserves (1 MiB)
    KXPDF_ERR_CERTIFIED = 2024,          // the document is certified with no changes allowed: no seal, no field
    KXPDF_ERR_UPDATES_FULL = 2025        // one more update would make a file this library cannot load again: no seal, no field
};

// Sign modes (SetSignMode): the sub-filter of new signatures; any other value
// gives "adbe.pkcs7.detached". The stored value itself is passed to OnSign.
// The same values are the kinds OnVerify gets; a handler answers a kind it
// cannot check with its "not supported" code.
enum KXPDFSignMode : unsigned int {
    KXPDF_SIGN_PKCS7_DETACHED = 0,  // "adbe.pkcs7.detached" (also "ETSI.CAdES.detached" and unknown ones)
    KXPDF_SIGN_PKCS7_SHA1 = 1,      // "adbe.pkcs7.sha1"
    KXPDF_SIGN_X509_RSA_SHA1 = 2,   // "adbe.x509.rsa.sha1": contents are a PKCS#1 signature, not PKCS#7
    KXPDF_SIGN_PKCS7_SM3 = 3,       // "adbe.pkcs7.sm3"
    KXPDF_SIGN_RFC3161 = 4          // "ETSI.RFC3161": a document time stamp (only verified, never made)
};

// Callback implemented by the caller. The library never deletes it.
class IPdfEvent {
public:
    // Signs `data` (the new output without the signature placeholder; it
    // points into the library's output and is valid during the call only;
    // the handler does not call the library meanwhile). `out`
    // is a zero-filled library buffer whose capacity *outLen holds on entry;
    // the handler writes the signature, stores its length and returns 0, or
    // returns its failure code (0x4000015 when the signature does not fit).
    virtual unsigned int OnSign(unsigned int mode, const unsigned char* data, unsigned int len,
                                unsigned char* out, unsigned int* outLen, int final) = 0;
    // Verifies one signature: `data` is its two byte ranges concatenated (in
    // the library's copy of the document, valid during the call only; the
    // handler does not call the library meanwhile), `contents` the decoded
    // "Contents" (NULL, 0 when absent); 0 means valid.
    virtual unsigned int OnVerify(int signatureID, unsigned int kind, const unsigned char* data,
                                  unsigned int len, const unsigned char* contents, unsigned int contentsLen,
                                  int final) = 0;

protected:
    ~IPdfEvent() = default;
};

// The library's interface. Pages are 0-based; positions are whole PDF points
// with (x, y) the top-left corner measured from the top-left of the page's
// crop box, y growing downward. Operations returning int 1/0 return 0 on
// failure, index operations -1, counts 0, string getters NULL; the failure
// code is then read with GetLastError. The slot order is part of the binary
// contract: never reorder, insert or remove operations.
class IKXPDFLib {
public:
    // Creates an instance bound to `event` (may be NULL); release it with ReleaseInstance.
    static TIRVO_PDF_SIGN_API IKXPDFLib* CreateInstance(IPdfEvent* event);
    // Destroys an instance made by CreateInstance; NULL is ignored.
    static TIRVO_PDF_SIGN_API void ReleaseInstance(IKXPDFLib* lib);

    virtual ~IKXPDFLib() {}

    virtual int LoadPDF(const char* path) = 0;                                      // 1
    virtual int LoadPDFSteam(unsigned char* data, unsigned int len) = 0;            // 2
    virtual int SavePDF(const char* path) = 0;                                      // 3
    // buf NULL: *len receives the size; otherwise *len is the capacity on entry
    // and the bytes copied on return. Fails with 2014 while a signing is open.
    virtual int GetPDFSteam(unsigned char* buf, unsigned int* len) = 0;             // 4
    virtual void Close() = 0;                                                       // 5
    virtual int GetLastError() = 0;                                                 // 6
    virtual int GetPageCount() = 0;                                                 // 7
    virtual int GetPageWidth(int page) = 0;                                         // 8
    virtual int GetPageHeight(int page) = 0;                                        // 9
    virtual int GetPageRotation(int page) = 0;                                      // 10
    virtual int SetSealFile(const char* path) = 0;                                  // 11
    virtual int SetSealStream(const unsigned char* data, unsigned int len, unsigned int type) = 0;  // 12
    virtual void SetSealPrintable(int printable) = 0;                               // 13
    virtual int GetSealPrintable() = 0;                                             // 14
    virtual int GetSealWidth() = 0;                                                 // 15
    virtual int GetSealHeight() = 0;                                                // 16
    virtual void SetSignatureReason(const char* text) = 0;                          // 17
    virtual void SetSignatureLocation(const char* text) = 0;                        // 18
    virtual void SetSignatureContact(const char* text) = 0;                         // 19
    virtual void SetSignatureExtension(const char* key, const char* value) = 0;     // 20
    virtual void SetSealImageAlpha(unsigned char alpha) = 0;                        // 21
    // Above 1 MiB: refused with 2023, the size stays.
    virtual void SetSignatureSize(unsigned int bytes) = 0;                          // 22
    virtual unsigned int GetSignatureSize() = 0;                                    // 23
    // Empty: signed output stays in memory; otherwise it is written to this file.
    virtual void SetTargetPath(const char* path) = 0;                               // 24
    virtual int SignSeal(int page, int x, int y) = 0;                               // 25
    virtual int SignPagingSeal(int first, int last, int side, int offset, int count) = 0;  // 26
    virtual int SignSealBatch(int first, int last, int x, int y) = 0;               // 27
    virtual int SignSealBatch(int* pages, int* xs, int* ys, unsigned int count) = 0;  // 28
    // Lists signatures and unsigned fields; 2006 when it fails or is cancelled.
    virtual int ParseSignature() = 0;                                               // 29
    virtual int GetSignatureCount() = 0;                                            // 30
    virtual int HitTestSeal(int page, int x, int y) = 0;                            // 31
    virtual int HitTestPageSize(int page, int x, int y) = 0;                        // 32
    virtual int DeleteSignature(int index) = 0;                                     // 33
    // Hands the signed bytes and contents to OnVerify: 1 when it answered 0.
    // A byte range that is not four non-negative numbers starting at 0 with
    // a gap holding exactly the "Contents" string, inside the file, fails
    // with 2009 before OnVerify is called.
    virtual int VerifySignature(int index) = 0;                                     // 34
    virtual const char* GetSignReason(int index) = 0;                               // 35
    virtual const char* GetSignLocation(int index) = 0;                             // 36
    virtual const char* GetSignContact(int index) = 0;                              // 37
    virtual const char* GetSignFieldName(int index) = 0;                            // 38
    virtual const char* GetSignDateString(int index) = 0;                           // 39
    virtual const char* GetSignExtension(int index, const char* key) = 0;           // 40
    virtual time_t GetSignDate(int index) = 0;                                      // 41
    virtual int GetSignatureID(int index) = 0;                                      // 42
    virtual int GetSignPositions(int index, int* pages, int* xs, int* ys, int* widths, int* heights,
                                 unsigned int max) = 0;                             // 43
    virtual void SetSignMode(unsigned int mode) = 0;                                // 44
    virtual unsigned int GetSignMode() = 0;                                         // 45
    virtual int ReadForSignature(unsigned char* buf, unsigned int* len) = 0;        // 46
    virtual int SignFinal(const unsigned char* sig, unsigned int len) = 0;          // 47
    virtual int GetLastSignatureID() = 0;                                           // 48
    // May be called from another thread while ParseSignature runs: stops it
    // after the current page, waits for it and drops the results.
    virtual void CancelParseSignature() = 0;                                        // 49
    virtual int CreateUnsignedField(int page, int x, int y, int w, int h, const char* name) = 0;  // 50
    virtual int GetUnsignedFieldCount() = 0;                                        // 51
    virtual int HitTestUnsignedField(int page, int x, int y) = 0;                   // 52
    virtual const char* GetUnsignFieldName(int index) = 0;                          // 53
    virtual int SignOnUnsignedField(int index) = 0;                                 // 54
    virtual int GetUnsignFieldPosition(int index, int* page, int* x, int* y, int* w, int* h) = 0;  // 55
    // 1 with last error 0: the signature covers the whole file. 1 with 2002:
    // later updates follow, pass the structure check and, compared object by
    // object with the signed revision, add only what sealing adds (further
    // signature fields and widgets, their appearances, the form's "Fields",
    // "SigFlags" and "DR", page "Annots" growing by those widgets, security
    // store data, "Info" and cross-reference bookkeeping). 0 with 2022 when
    // they change anything else (the document was modified after signing);
    // 0 with 2020 or 2009 when the check fails. After a certification
    // signature its permissions rule instead: with no changes allowed only
    // security store data and document time stamps may follow; with form
    // filling allowed, filled-in fields and further signatures too.
    virtual int CheckSignature(int index) = 0;                                      // 56
    virtual void SetSignatureFieldMode(unsigned int mode) = 0;                      // 57
    virtual unsigned int GetSignatureFieldMode() = 0;                               // 58
    virtual int SignRollback() = 0;                                                 // 59
    // 1 when the signature's valid byte range ends exactly at the end of the
    // file; 0 when later updates follow (or 2009: untrustworthy byte range).
    virtual int IsLastSignature(int index) = 0;                                     // 60
    virtual int DrawImage(int page, int x, int y, int w, int h, const unsigned char* data, unsigned int len,
                          unsigned int type) = 0;                                   // 61
    // 1 when a document is loaded that can take a seal; 0 with 2000 (none
    // loaded), 2008 (loaded for reading only, e.g. encrypted), 2024
    // (certified with no changes allowed) or 2025 (as many updates as the
    // PDF library's own reader follows, which reads a file with cross-
    // reference streams or encryption: one more would not load).
    virtual int IsSignable() = 0;                                                   // 62
};

// Point in whole points, top-left origin, y downward; the rectangle type
// tagRECT (left, top, right, bottom) is the image library's.
struct tagPOINT {
    int x, y;
};

// True when pt lies in rect, edges included; false for a rectangle with a
// negative left or top or without area.
TIRVO_PDF_SIGN_API bool PtInRect(const tagRECT* rect, tagPOINT pt);

// Copies the file src to dst (created or truncated) with plain reads and
// writes; no path reaches a shell.
TIRVO_PDF_SIGN_API void CopyFile(const char* src, const char* dst);

#endif
