// One widget of a signature, or one unsigned signature field.
#ifndef KX_SIGN_FIELD_H
#define KX_SIGN_FIELD_H

#include <podofo/podofo.h>

#include <vector>

struct CKXSignField {
    PoDoFo::PdfReference m_fieldRef;  // the widget annotation
    PoDoFo::PdfRect m_rect;           // its "Rect" in user space
    PoDoFo::PdfString m_sName;        // unsigned fields only; invalid (no storage) otherwise
    std::vector<int> m_vecPages;      // pages listing the widget, in the order met, no repeats

    bool HasPage(int page) const {
        for (int p : m_vecPages)
            if (p == page) return true;
        return false;
    }
    void AddPage(int page) {
        if (!HasPage(page)) m_vecPages.push_back(page);
    }
};

#endif
