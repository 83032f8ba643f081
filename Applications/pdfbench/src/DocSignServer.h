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
#include <memory>
#include <QJsonObject>
#include <QMutex>
#include <QPoint>
#include <QString>

#include "tirvo_pdf_sign.h"
#include "VerifyResultManager.h"
#include "tirvo_crypto.h"
#ifdef TIRVO_SERVICE_BUILD
#include "TBuffer.h"
#endif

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
    // Cross-page seals: the click in page points, whose side picks the edge.
    int nClickX;
    int nClickY;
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
#ifndef TIRVO_SERVICE_BUILD
    // The result whose seal on page holds point (PDF points, top-left origin).
    VerifyResult* HitTest(int page, QPoint point);
    // The results of the signatures that show no seal on a page.
    QList<VerifyResult*> ResultsWithoutSeal();
#endif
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

#ifdef TIRVO_SERVICE_BUILD
    // The service's signer: key, seal and PIN are chosen by the user in
    // sealpick, the picture may come from the web page, and a task keeps the
    // choice between the requests of one job.

    // Where the seal picture comes from (the "sealType" of the requests).
    enum sealfromtype {
        SEAL_FROM_KEY = 1,         // a seal stored on the key, chosen with key and PIN
        SEAL_FROM_PAGE = 2,        // the page's picture; key and PIN chosen
        SEAL_FROM_NONE = 3,        // 3 and 4: no picture, signing fails in the library
        SEAL_FROM_NONE_TOO = 4,
        SEAL_FROM_PAGE_LATE = 5,   // as 2, the missing picture found after the choice
    };

    struct _tagTask {
        int bHasParam;
        TIRVO_CRYPTO::IKeyObject* pKey;   // owned by the key box
        TIRVO_CRYPTO::IKXSealInfo* pSeal; // owned by the task
        int nSignType;
        int nPageFrom;
        int nPageTo;
        int nCross;
        int bKeepLogin;
    };

    // keyBox: the key box of the application that lends it, shared so that
    // it outlives the application while the signer lives; null makes one.
    explicit DocSignServer(std::shared_ptr<void> keyBox);

    void SetSealImage(const unsigned char* data, unsigned int len);
    void SetSealText(const char* text, int width, int height, int color, int pointSize, const char* fontName);
    unsigned int SignBegin(int source, int editable);
    unsigned int SignSinglePage(int source, int page, int x, int y);
    unsigned int SignMultiPage(int source, int pageFrom, int pageTo, int x, int y);
    unsigned int SignMultiPage(int source, int* pages, int* xs, int* ys, unsigned int count);
    unsigned int SignPaging(int source, int pageFrom, int pageTo, int x, int y, int cross);
    unsigned int SignDoc(int page, int x, int y);
    unsigned int DoSignDoc(int* pages, int* xs, int* ys, unsigned int count);
    unsigned int SignEnd();
    unsigned int GetTaskCert(TCommon::TBuffer* cert);
    void GetTaskImage(TCommon::TBuffer* png, unsigned int* width, unsigned int* height);
    TIRVO_CRYPTO::IKXSealInfo* GetTaskSeal();
    static QString GetSealTypeName(unsigned int type);
    int IsKeyPresent(TIRVO_CRYPTO::IKeyObject* key);
    int IsSealSeleced();
    unsigned int CheckBeforSign(int source);
    // Requests on one signer run one after another under this lock, the
    // selection dialog included.
    QMutex& RequestLock() { return m_requestLock; }

private:
    unsigned int GetKeyAndSeal(sealfromtype source, unsigned int paramState);
    unsigned int GetKeyAndLogin(sealfromtype source, unsigned int paramState);
    unsigned int ChooseFor(int source, unsigned int paramState);
    unsigned int ChooseKey(sealfromtype source, unsigned int paramState, bool withSeals);
    unsigned int MakeLoginParam(bool withSeals, QJsonObject& request);
    int SelectKeyAndSeal(QJsonObject& answer);
    unsigned int InitSealImage(sealfromtype source);
    void ResetSignParam(_tagTask& task);
    unsigned int SignWith(const char* beginText, const char* endText, const std::function<int()>& sign);

    std::shared_ptr<void> m_pKeyBox;
    TCommon::TBuffer m_sealImageData;
    _tagTask m_task{};
    QMutex m_requestLock;
#endif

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
