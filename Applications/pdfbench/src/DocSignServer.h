// The PDF signer: owns one instance of the PDF signature library, loads a
// document into it, has every signature verified into its results, prepares
// the seal picture and applies a seal. Answers the library's callbacks:
// OnSign makes the PKCS#7 signature with the user's key, OnVerify checks one
// embedded signature.
//
// Results are 0 for success or a code; after a failure m_strMessage holds the
// text to show.
#pragma once

#include <functional>
#include <QMutex>
#include <QPoint>
#include <QString>

#include "tirvo_pdf_sign.h"
#include "VerifyResultManager.h"
#include "tirvo_crypto.h"

class KXImage;
namespace TCommon {
class TBuffer;
}

// One desktop seal request. Pages are 0-based, coordinates PDF points:
//   type 1: nParam1 page, nParam2 x, nParam3 y
//   type 2: nParam1 first page, nParam2 last page, nParam3 x, nParam4 y
//   type 4: as type 2, with nCrossCount slices
struct sign_param {
    int nSignType;
    int nParam1;
    int nParam2;
    int nParam3;
    int nParam4;
    int nCrossCount;
    TIRVO_CRYPTO::IKeyObject* pKey;
    TIRVO_CRYPTO::IKXSealInfo* pSeal;
};

class DocSignServer : public IPdfEvent {
public:
    DocSignServer();
    // Closes the document, releases the library and removes the target file.
    virtual ~DocSignServer();

    unsigned int LoadFile(const QString& path);
    unsigned int LoadFileContent(const unsigned char* data, unsigned int len);
    // Parses and verifies the signatures of the held document again (after signing).
    unsigned int ReloadFile();
    void WaitCloseDoc();
    void Reset();
    // Appends the current document bytes to out.
    unsigned int GetFileContent(TCommon::TBuffer* out);
    // path in the local 8-bit encoding; 0 whenever the library instance exists.
    unsigned int SaveFile(const char* path);
    unsigned int GetSignatureCount(unsigned int* count);
    // The result of signature index (verified first when needed); it reads
    // not valid when the check could not run. NULL when the index is out of
    // range or the signature has no ID.
    VerifyResult* GetSignatureInfo(unsigned int index);
    unsigned int CheckBeforSign();
    // True when the loaded document can take a seal; otherwise false with
    // the reason in m_strMessage (not loaded by the signer, or encrypted).
    bool IsSignable();
    // Verifies signature index into its result. A signature whose check
    // cannot run keeps a result that reads not valid, and the code is returned.
    unsigned int VerifySignField(int index);
    unsigned int ReadySignDoc(unsigned int algorithm);
    // Turns the seal's picture into the 24-bit bitmap the library takes, with
    // the resolution that gives the seal its size in millimetres. False for a
    // missing seal, an unreadable picture or a size of 0 mm.
    bool InitSealImage(TIRVO_CRYPTO::IKXSealInfo* seal);
    unsigned int SignDocumet(const sign_param& param);
    // The result whose seal on page holds point (PDF points, top-left origin).
    VerifyResult* HitTest(int page, QPoint point);
    int GetPageWidth(int page);
    int GetPageHeight(int page);
    int GetPageRotation(int page);
    const QString& GetTargetPath() const { return m_strTargetPath; }

    unsigned int OnSign(unsigned int mode, const unsigned char* data, unsigned int len,
                        unsigned char* out, unsigned int* outLen, int final) override;
    unsigned int OnVerify(int signatureId, unsigned int kind, const unsigned char* data,
                          unsigned int len, const unsigned char* contents,
                          unsigned int contentsLen, int final) override;

    QString m_strMessage;

private:
    DocSignServer(const DocSignServer&) = delete;
    DocSignServer& operator=(const DocSignServer&) = delete;

    unsigned int LoadWith(const char* logText, const std::function<bool()>& load);
    unsigned int ParseAndVerify();
    VerifyResult::DocChange CheckDocChange(int index);
    void FillResult(VerifyResult* result, int id, int index);
    unsigned int LibraryError(unsigned int fallback);

    TIRVO_CRYPTO::IKeyObject* m_pKeyObject;
    QString m_strTargetPath;
    IKXPDFLib* m_pPdfLib;
    KXImage* m_pSealImage;
    int m_nDocState;
    VerifyResultManager m_verifyResults;
    QMutex m_mutex;
};
