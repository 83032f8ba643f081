#include "KXPageTree.h"

#include <algorithm>

#include "PdfFileDocument.h"
#include "PdfFileObject.h"
#include "PdfObjectLookup.h"
#include "PdfPlainValueReader.h"
#include "PdfPlainXRef.h"

using namespace PoDoFo;

void CKXPageTree::For(PdfMemDocument* whole) {
    if (whole == m_whole && (!whole || whole->GetObjects().GetSize() == m_count)) return;
    *this = CKXPageTree();
    m_whole = whole;
    m_count = whole ? whole->GetObjects().GetSize() : 0;
}

bool CKXPageTree::Bare(PdfMemDocument& doc, const PdfReference& ref) {
    if (!m_whole || m_whole->GetObjects().GetSize() != m_count) return false;
    if (&doc != m_whole) {
        // A revision read against the whole document holds the number as it
        // does unless it holds it otherwise or keeps a copy of its own.
        const PdfFileDocument* revision = dynamic_cast<const PdfFileDocument*>(&doc);
        if (!revision || revision->Whole() != m_whole) return false;
        const std::vector<uint32_t>& differing = revision->Differing();
        if (std::binary_search(differing.begin(), differing.end(), ref.ObjectNumber())) return false;
    }
    const size_t pos = PdfObjectLookup::Place(m_whole->GetObjects(), ref);
    if (pos >= m_count) return false;
    // Changed in memory since it was read: its value is no longer the file's.
    if (m_whole->GetObjects()[pos]->IsDirty()) return false;
    return FactAt(pos) == kBare;
}

CKXPageTree::Fact CKXPageTree::FactAt(size_t pos) {
    if (m_facts.empty()) m_facts.assign(m_count, kUnknown);
    if (m_facts[pos] != kUnknown) return static_cast<Fact>(m_facts[pos]);
    m_facts[pos] = kOther;
    // Only the value of a plainly written definition of an unencrypted file
    // of this layer's loader is read here, as its object reads it.
    const PdfFileDocument* file = dynamic_cast<const PdfFileDocument*>(m_whole);
    const PdfFileObject* obj = dynamic_cast<const PdfFileObject*>(m_whole->GetObjects()[pos]);
    if (!file || !obj || !file->Source() || m_whole->GetEncrypted()) return kOther;
    const PdfFileSource& source = *file->Source();
    bool holds = true;
    if (!PdfPlainValueReader::Read(source.data, source.size, static_cast<size_t>(obj->GetOffset()),
                                   [&](const PdfVariant& value, size_t) {
                                       holds = value.IsDictionary() && (value.GetDictionary().HasKey(PdfName("Kids")) ||
                                                                        value.GetDictionary().HasKey(PdfName("Annots")));
                                   }))
        return kOther;
    m_facts[pos] = holds ? kOther : kBare;
    return static_cast<Fact>(m_facts[pos]);
}
