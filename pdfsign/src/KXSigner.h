// Implementation of IKXPDFLib.
#ifndef KX_SIGNER_H
#define KX_SIGNER_H

#include <podofo/podofo.h>

#include <functional>
#include <map>

#include "KXImage.h"
#include "KXObjectUses.h"
#include "KXSignOut.h"
#include "KXUpdateListing.h"
#include "KXSignParser.h"
#include "PdfSigIncMemDocument.h"
#include "PdfSigIncOutputDevice.h"
#include "TString.h"
#include "tirvo_pdf_sign.h"

class CKXSigner : public IKXPDFLib {
public:
    // Largest signature room: far above any PKCS#7 with a time stamp and a
    // certificate chain, far below what would make signing take minutes.
    static const unsigned int kMaxSignatureSize = 1024 * 1024;

    explicit CKXSigner(IPdfEvent* event);
    ~CKXSigner() override;

    int LoadPDF(const char* path) override;
    int LoadPDFSteam(unsigned char* data, unsigned int len) override;
    int SavePDF(const char* path) override;
    int GetPDFSteam(unsigned char* buf, unsigned int* len) override;
    void Close() override;
    int GetLastError() override { return static_cast<int>(m_nLastError); }
    int GetPageCount() override;
    int GetPageWidth(int page) override;
    int GetPageHeight(int page) override;
    int GetPageRotation(int page) override;
    int SetSealFile(const char* path) override;
    int SetSealStream(const unsigned char* data, unsigned int len, unsigned int type) override;
    void SetSealPrintable(int printable) override { m_nSealPrintable = printable; }
    int GetSealPrintable() override { return m_nSealPrintable; }
    int GetSealWidth() override;
    int GetSealHeight() override;
    void SetSignatureReason(const char* text) override;
    void SetSignatureLocation(const char* text) override;
    void SetSignatureContact(const char* text) override;
    void SetSignatureExtension(const char* key, const char* value) override;
    void SetSealImageAlpha(unsigned char alpha) override { m_nSealAlpha = alpha; }
    // Sizes above kMaxSignatureSize are refused with 2023 (the size stays).
    void SetSignatureSize(unsigned int bytes) override;
    unsigned int GetSignatureSize() override { return m_nSignatureSize; }
    void SetTargetPath(const char* path) override;
    int SignSeal(int page, int x, int y) override;
    int SignPagingSeal(int first, int last, int side, int offset, int count) override;
    int SignSealBatch(int first, int last, int x, int y) override;
    int SignSealBatch(int* pages, int* xs, int* ys, unsigned int count) override;
    int ParseSignature() override;
    int GetSignatureCount() override;
    int HitTestSeal(int page, int x, int y) override;
    int HitTestPageSize(int page, int x, int y) override;
    int DeleteSignature(int index) override;
    int VerifySignature(int index) override;
    const char* GetSignReason(int index) override;
    const char* GetSignLocation(int index) override;
    const char* GetSignContact(int index) override;
    const char* GetSignFieldName(int index) override;
    const char* GetSignDateString(int index) override;
    const char* GetSignExtension(int index, const char* key) override;
    time_t GetSignDate(int index) override;
    int GetSignatureID(int index) override;
    int GetSignPositions(int index, int* pages, int* xs, int* ys, int* widths, int* heights,
                         unsigned int max) override;
    void SetSignMode(unsigned int mode) override { m_nSignMode = mode; }
    unsigned int GetSignMode() override { return m_nSignMode; }
    int ReadForSignature(unsigned char* buf, unsigned int* len) override;
    int SignFinal(const unsigned char* sig, unsigned int len) override;
    int GetLastSignatureID() override { return m_nLastSignatureID; }
    void CancelParseSignature() override;
    int CreateUnsignedField(int page, int x, int y, int w, int h, const char* name) override;
    int GetUnsignedFieldCount() override;
    int HitTestUnsignedField(int page, int x, int y) override;
    const char* GetUnsignFieldName(int index) override;
    int SignOnUnsignedField(int index) override;
    int GetUnsignFieldPosition(int index, int* page, int* x, int* y, int* w, int* h) override;
    int CheckSignature(int index) override;
    void SetSignatureFieldMode(unsigned int mode) override { m_nSignFieldMode = mode; }
    unsigned int GetSignatureFieldMode() override { return m_nSignFieldMode; }
    int SignRollback() override;
    int IsLastSignature(int index) override;
    int DrawImage(int page, int x, int y, int w, int h, const unsigned char* data, unsigned int len,
                  unsigned int type) override;
    int IsSignable() override;

    // Document state (see the output and reload steps).
    int IsLoaded();
    int ReloadFile();
    // New pending output made of the loaded bytes and an update written
    // after them in the document's own block (whole output about `estimate`
    // bytes), and its device.
    PoDoFo::PdfSigIncOutputDevice* PrepareUpdateOut(unsigned int estimate);
    // Finishes the pending output at `length` bytes and writes it to the
    // target path, if any, through a temporary file; 0, or 2012 when it
    // cannot replace the target (the output is then dropped).
    unsigned int UpdataOutData(unsigned int length);
    static unsigned char* LoadFileContent(const char* path, unsigned int* count);
    static int EnsureDirectory(const char* path);

    int IsCanSign();
    void InitSignProperty(PoDoFo::PdfSigIncSignatureField* field);
    // The finishing step of a signing; its result becomes the last error.
    unsigned int SignFinal();

private:
    // Runs `body` and turns any exception into a stored code and `fail`.
    template <typename T>
    T Guarded(T fail, const std::function<T()>& body);
    static unsigned int CodeOf(const PoDoFo::PdfError& e);
    // Common steps 2-7 of a signing with one seal appearance made by `widgets`.
    int RunSigning(unsigned int estimate, const std::function<void(PoDoFo::PdfSigIncMemDocument*)>& widgets);
    // Seal size in points, 0 when the picture has no usable size.
    int SealPoints(bool width);
    int CheckPage(int page);
    void StoreExtension(const char* key, const char* value);
    unsigned int EstimateSingle();
    // Replaces the pending output with a copy of the first `size` bytes of
    // `doc` (none when memory runs out).
    void KeepOutputOf(PoDoFo::PdfSigIncMemDocument* doc, size_t size);
    // Drops device and pending output; an unfinished output file is removed.
    void DropSignOut();
    unsigned int FinishDevice();

    // Checks that fail with their code stored: loaded (2000), loaded and able
    // to take an incremental update (2000, 2008), parsed (2005).
    int CheckLoaded();
    int IsUpdatable();
    bool CheckParsed();
    // Parse results and their checks (2005, 2007); NULL with the code stored.
    const CKXSignCell* CheckedCell(int index);
    const CKXSignField* CheckedUnsignedField(int index);
    // The signature's byte range passes CKXByteRange::IsTrusted; false with 2009 stored.
    bool RangeTrusted(const CKXSignCell& cell);
    // Compares the revision `cell` signs with the whole document, after
    // checking that each later update holds what its cross-reference lists.
    CKXSignCell::Change JudgeLaterChanges(const CKXSignCell& cell);
    // A text of signature `index`; NULL when absent or with the code stored.
    const char* CellText(int index, PoDoFo::PdfString CKXSignCell::*text);
    // Clamps [first, last] to the document's pages; false with 2003 stored when empty.
    bool ClampPageRange(int first, int last, int* from, int* to);
    // The current parsed document, or NULL with 2000 stored.
    PoDoFo::PdfMemDocument* CurrentMemDoc();
    // Runs one update without a signature (deletion, rollback helpers).
    int RunUpdate(unsigned int estimate, const std::function<void(PoDoFo::PdfSigIncMemDocument*)>& body);
    unsigned int EstimateBase(unsigned int extra);

public:
    // Part index of `page` within its group and, in pt, its top-left corner.
    int GetAppearanceIndexAndPostion(PoDoFo::PdfSigIncMemDocument* doc, int page, int groupFirst, int side,
                                     int offset, int parts, tagPOINT& pt);
    static void Image2PdfImageObj(PoDoFo::PdfImage* image, KXImage* picture);
    static int AppendImage2Page(PoDoFo::PdfMemDocument* doc, KXImage* picture);

private:
    void DrawOnPage(int page, int x, int y, int w, int h, KXImage& picture);
    int WriteWholeDocument();

    unsigned int m_nLastError;
    PoDoFo::PdfSigIncMemDocument* m_pPdfDoc;
    CKXSignParser m_signParser;
    // What the objects of the file's bytes refer to, shared by the change
    // checks of its signatures; emptied when the bytes or the parse change.
    CKXFileCache m_useCache;
    // Whether each update lists what it holds, read once per file's bytes.
    std::unique_ptr<CKXUpdateListing> m_listing;
    // The listing of the loaded bytes (made anew when they changed).
    CKXUpdateListing* Listing();
    KXImage m_sealImage;
    IPdfEvent* m_pPdfEvent;
    int m_nSealPrintable;
    TCommon::TString m_strSignReason;
    TCommon::TString m_strSignLocation;
    TCommon::TString m_strSignContact;
    std::map<PoDoFo::PdfName, PoDoFo::PdfString> m_mapSignExtension;
    unsigned char m_nSealAlpha;
    TCommon::TString m_strOutTarget;
    unsigned int m_nSignatureSize;
    unsigned int m_nSignMode;
    unsigned int m_nSignFieldMode;
    PoDoFo::PdfSigIncOutputDevice* m_pSignDevice;
    int m_nLastSignatureID;
    CKXSignOut* m_pSignOut;
};



template <typename T>
T CKXSigner::Guarded(T fail, const std::function<T()>& body) {
    try {
        return body();
    } catch (const PoDoFo::PdfError& e) {
        m_nLastError = CodeOf(e);
    } catch (const std::bad_alloc&) {
        m_nLastError = KXPDF_ERR_NO_MEMORY;
    } catch (...) {
        m_nLastError = PoDoFo::ePdfError_InternalLogic;
    }
    return fail;
}
#endif
