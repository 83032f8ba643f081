#include "PdfFileObject.h"

#include "PdfFileDocument.h"
#include "PdfPlainValueReader.h"

#include <memory>

namespace PoDoFo {

namespace {

// The value LoadFrom hands to the load it starts.
thread_local const PdfParserObject* t_parsed = nullptr;

const PdfFileSource& SourceOf(const PdfObject& obj) {
    const PdfVecObjects* owner = obj.GetOwner();
    const PdfFileDocument* doc = owner ? dynamic_cast<const PdfFileDocument*>(owner->GetParentDocument()) : nullptr;
    if (!doc || !doc->Source()) PODOFO_RAISE_ERROR_INFO(ePdfError_InvalidHandle, "object without its file");
    return *doc->Source();
}

// Where the library's parser reading `obj`'s stream looks its length up: a
// revision that holds only some of its objects (PdfFileDocument::
// LoadRevision) gives a copy of the object it finds; null to look in the
// object's own document.
std::unique_ptr<PdfVecObjects> LengthsOf(PdfFileObject& obj) {
    PdfVecObjects* owner = obj.GetOwner();
    PdfFileDocument* doc = owner ? dynamic_cast<PdfFileDocument*>(owner->GetParentDocument()) : nullptr;
    if (!doc || !doc->Whole() || !obj.IsDictionary()) return nullptr;
    const PdfObject* length = obj.GetDictionary().GetKey(PdfName::KeyLength);
    if (!length || !length->IsReference()) return nullptr;
    std::unique_ptr<PdfVecObjects> lengths(new PdfVecObjects());
    lengths->SetAutoDelete(true);
    if (const PdfObject* found = doc->Find(length->GetReference())) lengths->push_back(new PdfObject(*found));
    return lengths;
}

}  // namespace

PdfFileObject::PdfFileObject(const PdfReference& ref, uint32_t header, uint32_t offset)
    : PdfObject(PdfVariant::NullValue), m_header(header), m_offset(offset) {
    m_reference = ref;
    EnableDelayedLoading();
    EnableDelayedStreamLoading();
}

void PdfFileObject::LoadFrom(const PdfParserObject& parsed) {
    t_parsed = &parsed;
    try {
        DelayedLoad();
    } catch (...) {
        t_parsed = nullptr;
        throw;
    }
    t_parsed = nullptr;
}

// The library's parser reads the definition, from its header, as it reads
// one of its own objects on first use; the value is taken over.
void PdfFileObject::DelayedLoadImpl() {
    if (const PdfParserObject* given = t_parsed) {
        t_parsed = nullptr;
        Take(*given);
        return;
    }
    const PdfFileSource& source = SourceOf(*this);
    std::unique_ptr<PdfParserObject> parsed;
    const auto kept = source.failed.find(this);
    // Most definitions are written plainly: read straight from the bytes,
    // giving what the library's parser gives.
    if (kept == source.failed.end() &&
        PdfPlainValueReader::Read(source.data, source.size, m_offset, [this](const PdfVariant& read, size_t streamAt) {
            PdfVariant::operator=(read);
            m_stream = streamAt != PdfPlainValueReader::kNoStream;
        })) {
        SetDirty(false);
        return;
    }
    try {
        if (kept != source.failed.end()) {
            // Read again as the library's own object is: by the parser that
            // failed, in the state it was left in.
            parsed = std::move(kept->second);
            source.failed.erase(kept);
            parsed->GetDataType();
        } else {
            parsed.reset(new PdfParserObject(GetOwner(), source.device, source.buffer, static_cast<pdf_long>(m_header)));
            parsed->SetLoadOnDemand(false);
            parsed->ParseFile(nullptr);
        }
    } catch (...) {
        if (parsed) source.failed[this] = std::move(parsed);
        throw;
    }
    Take(*parsed);
}

void PdfFileObject::Take(const PdfParserObject& parsed) {
    PdfVariant::operator=(parsed);
    m_stream = parsed.HasStreamToParse();
    SetDirty(false);
}

// The stream data as the library's parser reads it, set as that parser
// sets its own (the dictionary's "Length" becomes the data's length).
void PdfFileObject::DelayedStreamLoadImpl() {
    if (!m_stream) return;
    const PdfFileSource& source = SourceOf(*this);
    const std::unique_ptr<PdfVecObjects> lengths = LengthsOf(*this);
    PdfParserObject parsed(lengths ? lengths.get() : GetOwner(), source.device, source.buffer,
                           static_cast<pdf_long>(m_header));
    parsed.SetLoadOnDemand(false);
    parsed.ParseFile(nullptr);
    const PdfMemStream* data = dynamic_cast<const PdfMemStream*>(parsed.GetStream());
    if (!data) PODOFO_RAISE_ERROR_INFO(ePdfError_InvalidStream, "stream not held in memory");
    PdfMemoryInputStream in(data->Get(), data->GetLength());
    GetStream_NoDL()->SetRawData(&in, data->GetLength());
    SetDirty(false);
}

}  // namespace PoDoFo
