#include "KXObjectUses.h"

#include <set>
#include <vector>

#include "KXPdfValue.h"

using namespace PoDoFo;

namespace {

// Nesting of arrays and dictionaries inside one object.
const int kMaxNesting = 64;

// Width keys of a font hold numbers only: a dictionary or stream named there
// means nothing to a reader, and font width arrays are the largest objects
// of many documents, so they are neither read nor followed. Elsewhere the
// same names may name anything (a resource, an appearance state).
bool IsFont(const PdfDictionary& dict) {
    const PdfObject* type = dict.GetKey(PdfName("Type"));
    return type && type->IsName() && type->GetName() == PdfName("Font");
}

bool NumbersOnly(const PdfName& key) {
    return key == PdfName("W") || key == PdfName("W2") || key == PdfName("Widths");
}

}  // namespace

CKXObjectUses::CKXObjectUses(PdfMemDocument& doc) : m_doc(doc) {}

void CKXObjectUses::Restrict(const PdfReference& target, const PdfReference& holder) { m_targets[target] = holder; }

bool CKXObjectUses::Allowed(const PdfReference& target, const PdfReference& holder) const {
    auto it = m_targets.find(target);
    return it == m_targets.end() || (it->second.IsIndirect() && it->second == holder);
}

bool CKXObjectUses::ScanValue(const PdfObject& value, const PdfReference& holder, int depth,
                              std::vector<PdfReference>& next) const {
    if (depth > kMaxNesting) return false;
    if (value.IsReference()) {
        if (!Allowed(value.GetReference(), holder)) return false;
        next.push_back(value.GetReference());
    } else if (value.IsArray()) {
        for (const PdfObject& item : value.GetArray())
            if (!ScanValue(item, holder, depth + 1, next)) return false;
    } else if (value.IsDictionary()) {
        const bool font = IsFont(value.GetDictionary());
        for (const auto& entry : value.GetDictionary().GetKeys())
            if (!(font && NumbersOnly(entry.first)) && !ScanValue(*entry.second, holder, depth + 1, next))
                return false;
    }
    return true;
}

bool CKXObjectUses::OnlyAllowedUses() const {
    if (m_targets.empty()) return true;
    const PdfReference root = CKXPdfValue::RefOf(m_doc.GetTrailer(), "Root");
    if (!Allowed(root, PdfReference())) return false;
    std::set<PdfReference> seen;
    std::vector<PdfReference> pending{root};
    while (!pending.empty()) {
        const PdfReference ref = pending.back();
        pending.pop_back();
        if (!seen.insert(ref).second) continue;
        const PdfObject* obj = m_doc.GetObjects().GetObject(ref);
        if (obj && !ScanValue(*obj, ref, 0, pending)) return false;
    }
    return true;
}
