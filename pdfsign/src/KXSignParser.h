// Parse results of the current document: signatures and unsigned fields.
#ifndef KX_SIGN_PARSER_H
#define KX_SIGN_PARSER_H

#include <podofo/podofo.h>

#include "PdfSigIncMemDocument.h"

#include <atomic>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <vector>

#include "KXSignCell.h"
#include "KXSignField.h"

class CKXSignParser {
public:
    enum State { kIdle = 0, kParsing = 1, kParsed = 2 };
    // The parser's own failure code (ParseSignature reports it as 2006).
    static const int kParseFailed = 2018;

    CKXSignParser();
    virtual ~CKXSignParser();
    CKXSignParser(const CKXSignParser&) = delete;
    CKXSignParser& operator=(const CKXSignParser&) = delete;

    // Walks every page of `doc`, then the form's field tree; 0 when done,
    // kParseFailed when the parse was cancelled or failed (the results are
    // then empty). A signature with a value of the wrong type is listed.
    int Parser(PoDoFo::PdfSigIncMemDocument* doc);
    int GetParseState() const { return m_nParseState.load(); }
    // Asks a running parse to stop after its current page and waits for it.
    // Safe from another thread while Parser runs.
    void ExitParse();
    // Stops a running parse (as ExitParse), then drops every record; state idle.
    // Safe from another thread while Parser runs.
    void Clear();

    int GetSignatureCount() const { return static_cast<int>(m_vecCells.size()); }
    int GetUnsignedFieldCount() const { return static_cast<int>(m_vecUnsignedFields.size()); }
    // NULL for an index outside the list.
    const CKXSignCell* GetSignaure(int index) const;
    const CKXSignField* GetUnsignedField(int index) const;
    CKXSignCell* GetSignatureForUpdate(int index) { return const_cast<CKXSignCell*>(GetSignaure(index)); }

    // Index of the first signature (unsigned field) with a widget on `page`
    // containing (x, y) in top-left crop-box coordinates; -1 when none. The
    // crop boxes are read from `doc`, the current parse of the same bytes.
    int TestHit(PoDoFo::PdfSigIncMemDocument* doc, int page, int x, int y) const;
    int HitTestUnsignedField(PoDoFo::PdfSigIncMemDocument* doc, int page, int x, int y) const;

    // The widget's rectangle in top-left coordinates relative to the crop box.
    static void HitRect(const PoDoFo::PdfRect& crop, const PoDoFo::PdfRect& rect, struct tagRECT* out);

private:
    // Values a field node hands down to its kids.
    struct FieldContext {
        const PoDoFo::PdfObject* type = nullptr;
        const PoDoFo::PdfObject* value = nullptr;
        PoDoFo::PdfString name;
    };

    int ParserPage(int page, PoDoFo::PdfPage* pPage);
    int ParserField(int page, PoDoFo::PdfObject* field);
    // Lists `field` (a widget or a field without kids) as a widget of the
    // signature `v`, or as an unsigned field, on `pages`.
    int RecordField(PoDoFo::PdfObject* field, const PoDoFo::PdfObject* v, const PoDoFo::PdfString& name,
                    const std::vector<int>& pages);
    int ParserFormFields(PoDoFo::PdfMemDocument* doc);
    int WalkField(const PoDoFo::PdfObject& item, const FieldContext& inherited, int depth,
                  std::set<PoDoFo::PdfReference>& visited, PoDoFo::PdfVecObjects& objects);
    void AssignIDs(PoDoFo::PdfMemDocument* doc);
    CKXSignCell* FindSignature(const PoDoFo::PdfReference& ref) const;
    CKXSignCell* FindDirect(const PoDoFo::PdfObject* value) const;
    static CKXSignField* FindFieldRefSign(const std::vector<std::unique_ptr<CKXSignField>>& list,
                                          const PoDoFo::PdfReference& ref);
    void ClearRecords();

    PoDoFo::PdfMemDocument* m_pParseDoc;  // identity only; never followed
    std::vector<std::unique_ptr<CKXSignCell>> m_vecCells;
    std::vector<std::unique_ptr<CKXSignField>> m_vecUnsignedFields;
    // Pages listing each annotation, filled by the page walk.
    std::map<PoDoFo::PdfReference, std::vector<int>> m_annotPages;
    std::atomic<int> m_nParseState;
    std::atomic<int> m_nCancelFlag;
    // Makes a parse's start and a Clear exclusive, so that a canceller never
    // frees records that a parse is building.
    std::mutex m_startLock;
};

// Crop box of a page, or its media box when the crop box has no area.
PoDoFo::PdfRect KXPageCropBox(PoDoFo::PdfPage* page);
// `v` truncated toward zero and clamped to int (NaN gives 0).
int KXTruncInt(double v);
// Points from the top of `crop` down to the top of `r`, truncated.
int KXTopInCrop(const PoDoFo::PdfRect& crop, const PoDoFo::PdfRect& r);

#endif
