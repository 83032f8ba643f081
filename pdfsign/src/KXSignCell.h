// One signature: its dictionary's values and the widgets that show it.
#ifndef KX_SIGN_CELL_H
#define KX_SIGN_CELL_H

#include <podofo/podofo.h>

#include <memory>
#include <vector>

#include "KXSignField.h"

class CKXSignCell {
public:
    // Reads the signature dictionary `sig` (its values resolved through
    // `objects`). A "ByteRange" or "Contents" of the wrong type leaves a
    // range no check trusts; texts of the wrong type, or a `sig` that is no
    // dictionary, read as absent. `padded`: the strings `sig` holds
    // directly keep the AES-256 padding (KXPaddedText).
    CKXSignCell(const PoDoFo::PdfReference& ref, const PoDoFo::PdfObject& sig, PoDoFo::PdfVecObjects& objects,
                const PoDoFo::PdfString& fieldName, bool padded);

    CKXSignField* FindWidget(const PoDoFo::PdfReference& ref) const;
    CKXSignField* AddWidget(const PoDoFo::PdfReference& ref, const PoDoFo::PdfRect& rect);

    PoDoFo::PdfReference m_sigRef;
    std::vector<std::unique_ptr<CKXSignField>> m_vecWidgets;
    PoDoFo::pdf_int64 m_byteRange[4];  // offset 1, length 1, offset 2, length 2; 0 when absent
    PoDoFo::PdfString m_sContents;     // decoded bytes; invalid when absent
    PoDoFo::PdfString m_sDate;
    PoDoFo::PdfString m_sReason;
    PoDoFo::PdfString m_sFieldName;
    PoDoFo::PdfString m_sLocation;
    PoDoFo::PdfString m_sContact;
    PoDoFo::PdfObject m_sigDict;       // copy; indirect string values replaced by the strings
    int m_nID;                          // unique within the document (given by CKXSignParser)
    const PoDoFo::PdfObject* m_pDirect; // the value when it is a direct dictionary; identity only
    PoDoFo::PdfReference m_fieldRef;    // the field holding a direct value
    // What later updates did to the signed revision; unknown until checked.
    enum Change { kChangeUnknown, kChangeSealingOnly, kChangeModified, kChangeUnreadable };
    mutable Change m_change;
    // Whether the byte range passed its check, and over which bytes: listing,
    // verifying and checking a signature each ask.
    mutable const char* m_trustedData;
    mutable size_t m_trustedSize;
    mutable bool m_trusted;

private:
    void ReadByteRange(const PoDoFo::PdfObject* value, PoDoFo::PdfVecObjects& objects);
};

#endif
