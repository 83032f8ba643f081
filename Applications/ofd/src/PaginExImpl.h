// The one implementation of IPaginEx. Its sources are split by concern:
// PaginExImpl.cpp (life of an instance and page queries), PaginExReader.cpp
// (package and document), PaginExRes.cpp (resources), PaginExPage.cpp
// (pages), PaginExExtras.cpp (annotations, attachments, custom tags),
// PaginExSignatures.cpp (signature list), PaginExVerify.cpp and
// PaginExSign.cpp.
#pragma once

#include <QHash>
#include <QIODevice>
#include <QImage>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include "CaseFreeEntries.h"
#include "DefinedIds.h"
#include "DocumentBudget.h"
#include "ModelWeight.h"
#include "PaginEx.h"

#include <atomic>
#include <memory>

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
}

// What reading one page's content took from the document's budget.
struct PageCharges {
    qint64 taken[DocumentBudget::KINDS] = {};
};

class PaginImpl : public IPaginEx {
public:
    explicit PaginImpl(IOfdEvent* event);
    ~PaginImpl() override;
    PaginImpl(const PaginImpl&) = delete;
    PaginImpl& operator=(const PaginImpl&) = delete;

    bool Open(const QString& path) override;
    void Close() override;
    bool OpenStream(const QByteArray& zip) override;
    int GetPageCount() override;
    QSizeF GetPageSize(int page) override;
    bool VerifySignature(int signId) override;
    int GetSignatureCount() override;
    int GetSignatureID(int index) override;
    time_t GetSignatureTime(int index) override;
    OFD* GetOFD() override;
    bool SignSingle(OFD_DIGEST_MODE mode, const QByteArray& seal, QSizeF sealSize, int page,
                    QPointF topLeft) override;
    bool SignBatch(OFD_DIGEST_MODE mode, const QByteArray& seal, QSizeF sealSize, int firstPage, int lastPage,
                   QPointF topLeft) override;
    bool SignDiffPos(OFD_DIGEST_MODE mode, const QByteArray& seal, QSizeF sealSize, QVector<int>& pages,
                     QVector<QPointF>& positions) override;
    bool SignPaging(OFD_DIGEST_MODE mode, const QByteArray& seal, QSizeF sealSize, int firstPage, int lastPage,
                    double top, int perGroup, int side = 1) override;
    bool SaveFile(const QString& path) override;
    bool ParserESeal(int signId) override;
    Page* GetPage(int page) override;
    void ReadPageContent(int page) override;
    void ReleasePageContent(int page) override;
    QStringList UncoveredFiles(int signId) override;
    QStringList BudgetMessages() override;

    // Takes from the document's budget what this reader holds until Close.
    bool Take(DocumentBudget::Kind kind, qint64 n);
    void GiveBack(DocumentBudget::Kind kind, qint64 n);
    // Takes all of what a model object keeps, or nothing.
    bool TakeWeight(const ModelWeight& weight);
    // Notes a kind whose narrower limit (one page's) was reached.
    void NotePassed(DocumentBudget::Kind kind);
    // A seal package inside a document counts towards the budget its
    // document keeps for seals, as do the seals inside it.
    void ShareBudget(const std::shared_ptr<DocumentBudget>& budget);
    // Pixels of a seal picture, from the budget the document keeps for seals.
    bool TakeSealPixels(qint64 n);
    // A media file decoded once for all entries naming it, within the budget.
    QImage* DecodeMedia(const QString& path, bool jbig2);

    // Resolves a package location in place: against the package root when
    // it starts with "/", else against base (a folder, or a file's folder).
    // A location that would leave the working folder becomes empty. When no
    // entry matches exactly, the one entry that matches without regard to
    // case is taken (none when several do: *several is then set, when
    // given). Every location is resolved here.
    void RelativePath(const QString& base, QString& loc, bool* several = nullptr) const;
    // As RelativePath, and records the result as a file the document loads,
    // so that coverage follows whatever resolution finds. A location that
    // several files match is recorded too: it is named as not covered and
    // reported, never dropped in silence.
    void LoadedPath(const QString& base, QString& loc);
    // The package locations, sorted, of what the document loads that several
    // files match.
    QStringList AmbiguousLocations() const;
    // DefinedIds::Claim for the open document.
    bool ClaimId(DefinedIds::Kind kind, int id, const QString& file);
    // The package locations, sorted, of the files that define an ID that
    // another definition repeats.
    QStringList AmbiguousDefinitions() const;
    // The package location ("/Doc_0/...") of a path inside the working folder.
    QString ConvertStlocWithRoot(const QString& path) const;
    // Reads a whole file (at most the package's entry cap); false when it
    // cannot be read, content then unchanged.
    static bool GetContent(const QString& path, QByteArray& content);

    // Readers (run during Open on its thread, in a fixed order, so that what
    // the budget leaves out is the same on every open; only the page
    // pre-reads, which take nothing from it, run on the global thread pool).
    bool ReadOFD();
    bool ReadDocument(DocBody* body);
    void ReadPageEntries(Document* doc, const tinyxml2::XMLElement* pages, const QString& docRoot);
    CT_CommonData* ReadCommonData(Document* doc, const tinyxml2::XMLElement* common, const QString& docRoot);
    // Annotations, attachments and custom tags, in that order.
    void ReadDocumentLists(Document* doc, const tinyxml2::XMLElement* root, const QString& docRoot);
    // The pages read for each page file, given to the page entries naming it.
    static void PlacePages(Document* doc, const QVector<Page*>& read, const QVector<int>& readAs);
    void ReadTemplate(Document* doc, const CT_TemplatePage* tpl, QHash<QString, Page*>* files);
    void ReadOutLines(const tinyxml2::XMLElement* outlines, Document* doc);
    CT_OutlineElem* ReadOutLine(const tinyxml2::XMLElement* elem, int depth = 0);
    bool ReadSignatures(DocBody* body);
    // The signature file at path, parsed into root.
    Signature* GetSignature(const QString& path, const tinyxml2::XMLElement* root);
    // The page's area at open, on any thread and from no budget: from the
    // file's head, else from the whole file when its parse fits in a small
    // allowance of its own; deferred otherwise (ReadArea then reads it).
    struct PreReadResult {
        Page* page = nullptr;  // null: not a page file (or deferred)
        bool deferred = false;
    };
    PreReadResult PreReadPage(const QString& path);
    // A page file parsed whole for its area, within the budget.
    Page* ReadArea(const QString& path);
    // A page file whole; what its content takes is added to charges (when
    // given: else it stays with the document until Close).
    Page* ReadPage(const QString& path, PageCharges* charges = nullptr);
    void ReadPageContent(Page* page, const QString& path, PageCharges* charges);
    static CT_PageArea* GetArea(const tinyxml2::XMLElement* elem);
    bool ReadAllRes(DocBody* body);
    bool ReadRes(Document* doc, const QString& path);
    // A resource or template entry about to be read: READ when its ID was
    // claimed and its node taken; REPEATED when its ID was defined before
    // (it is not read); FULL when the budget has no room for it, nor for any
    // entry after it.
    enum class Entry { READ, REPEATED, FULL };
    Entry TakeEntry(DefinedIds::Kind kind, const tinyxml2::XMLElement* elem, const QString& path);
    static CT_DrawParm* GetDrawParam(const tinyxml2::XMLElement* elem);
    CT_VectorG* ReadCompositeGraphic(const tinyxml2::XMLElement* elem);
    CT_ColorSpace* GetColorSpace(const QString& folder, const QString& baseLoc, const tinyxml2::XMLElement* elem);
    CT_Font* GetFont(const QString& folder, const QString& baseLoc, const tinyxml2::XMLElement* elem);
    // Adds an embedded font to the application under a private family name
    // (returned; empty when it cannot be added), removed at Close.
    QString RegisterFont(const QByteArray& bytes);
    // The family of the font file at path, added once for the document.
    QString RegisterFontFile(const QString& path);
    CT_MultiMedia* GetMultiMedia(const QString& folder, const QString& baseLoc, const tinyxml2::XMLElement* elem);
    void ReadAnnotations(Document* doc);
    void ReadAttachments(Document* doc);
    void ReadCustomTags(Document* doc);
    void ReadAnnotation(PageAnnot* entry, const tinyxml2::XMLElement* root);
    // The appearances of the page's visible annotations, into its
    // Appearances, charged to the page as its content is.
    void ReadAppearances(const Document* doc, Page* page, PageCharges* charges);

    // Signatures.
    Signatures* GetSignatures();
    static QString DigstFile(OFD_DIGEST_MODE mode, const QString& path);
    bool VerifyInternal(Signature* signature);
    // The entry's own structure: it lists files, among them the document
    // file, and is the only entry at its locations and the one its value names.
    bool EntryHolds(const Signatures_Signature* entry, const Signature* signature);

    const QString& WorkDir() const { return m_strWorkDir; }
    const QString& WorkOfd() const { return m_strWorkOfd; }

private:
    bool Unpack(QIODevice* zip);
    DocBody* FirstBody() const;
    Document* FirstDocument() const;
    // Stores the resource when what it holds fits in the budget (its
    // entry's node is taken already), else deletes it.
    template <typename T>
    void StoreResource(QMap<int, T*>& map, T* resource);
    template <typename T>
    void KeepResource(QMap<int, T*>& map, T* resource);

    // Signing (PaginExSign.cpp).
    // Every page index exists and loads; pageIds gets their IDs.
    bool CheckPages(const QVector<int>& pages, QVector<int>* pageIds);
    // first = max(firstPage, 0), last = min(lastPage, last page); false when
    // first is not below last or a page does not load.
    bool CheckRange(int firstPage, int lastPage, int* first, int* last, QVector<int>* pageIds);
    bool DoSignature(OFD_DIGEST_MODE mode, const QByteArray& seal, Signature* signature);
    bool MakeSignature(OFD_DIGEST_MODE mode, Signature* signature, Signatures_Signature* entry);
    void MakeReferences(OFD_DIGEST_MODE mode, Signature* signature, tinyxml2::XMLDocument* doc,
                        tinyxml2::XMLElement* signedInfo);
    bool MakeSignatures(Signatures* list, Signature* signature, Signatures_Signature* entry);
    static bool SaveContent(const QString& path, const QByteArray& bytes);

    QString m_strWorkDir;
    QString m_strWorkOfd;
    OFD* m_pOfd = nullptr;
    IOfdEvent* m_pEvent = nullptr;
    mutable QMutex m_resMutex;
    mutable CaseFreeEntries m_caseFree;
    QSet<QString> m_loaded;  // paths resolved by LoadedPath, under m_resMutex
    QSet<QString> m_ambiguous;  // of them, those several files match, under m_resMutex
    DefinedIds m_ids;           // under m_resMutex
    std::shared_ptr<DocumentBudget> m_budget = std::make_shared<DocumentBudget>();
    bool m_bSharedBudget = false;
    std::atomic<qint64> m_taken[DocumentBudget::KINDS] = {};
    // What the seals of this document (pictures and packages) hold.
    std::shared_ptr<DocumentBudget> m_sealBudget = std::make_shared<DocumentBudget>(DocumentBudget::SEALS);
    std::atomic<qint64> m_sealPixels{0};
    QHash<int, PageCharges> m_pageCharges;  // by page index, under m_resMutex
    QHash<QString, QImage> m_media;  // decoded media by path, under m_resMutex
    // Fonts added for the open document, under m_resMutex.
    QString m_fontPrefix;
    int m_nextFont = 0;
    QVector<int> m_fontIds;
    QHash<QString, QString> m_fontFiles;  // family by font file, under m_resMutex
    QMutex m_fontMutex;                   // held while a font file is added
};
