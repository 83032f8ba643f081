/*
 * Finds cross-reference streams with fields wider than PoDoFo reads and prepares narrower objects
 * of exactly the same length. Find starts at the last "startxref" and works through a list of
 * pending offsets; FollowTable and FollowStream add the links of each section, and FollowStream
 * also builds the patches through Rewrite. A patch keeps both the old and the new bytes, so Apply
 * can put either form into the buffer without moving any other offset.
 */
#include "PdfXRefNarrower.h"

#include "PdfCharacters.h"
#include "PdfLexer.h"
#include "PdfMemoryBuf.h"
#include "PdfParser3.h"
#include "PdfStreamInputDevice.h"

#include <podofo/podofo.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>

namespace PoDoFo {

namespace {

// Bytes at the end of the file searched for "startxref".
const size_t kTailBytes = 1024;
// Sections followed along /Prev and /XRefStm before giving up.
const size_t kMaxSections = 4096;
// Widest field PoDoFo reads.
const pdf_int64 kMaxFieldBytes = 4;
// Widest field this layer reads in the original.
const pdf_int64 kMaxWideBytes = 8;
// Scratch size of the tokenizer.
const size_t kParseBuffer = 4096;

size_t SkipWhite(const char* data, size_t len, size_t at) {
    while (at < len && PdfCharacters::IsSpace(data[at])) ++at;
    return at;
}

bool StartsWith(const char* data, size_t len, size_t at, const char* word) {
    const size_t n = std::strlen(word);
    // The test of `at` comes first, because `len - at` would wrap around for a position past the
    // end.
    return at <= len && len - at >= n && std::memcmp(data + at, word, n) == 0;
}

// Find catches this error, so a failure here costs only the patch of that one section.
[[noreturn]] void Fail(const char* why) { PODOFO_RAISE_ERROR_INFO(ePdfError_InvalidXRefStream, why); }

struct Section {
    std::unique_ptr<PdfParserObject> object;
    // Offset just past the "stream" keyword, before its line break.
    size_t streamStart;
};

// Parses the object at `offset`; its stream stays unread.
Section ParseAt(PdfVecObjects* objects, const PdfRefCountedInputDevice& device, size_t offset) {
    Section s;
    s.object.reset(new PdfParserObject(objects, device, PdfRefCountedBuffer(kParseBuffer), static_cast<pdf_long>(offset)));
    // The object must be parsed now and not at first use, since the position is taken from the
    // device right afterwards.
    s.object->SetLoadOnDemand(false);
    s.object->ParseFile(nullptr);
    // The parser stops right after the "stream" keyword.
    s.streamStart = static_cast<size_t>(device.Device()->Tell());
    return s;
}

// Gives -1 when the key is missing or its value is not a direct number.
pdf_int64 KeyNumber(const PdfDictionary& dict, const char* key) {
    const PdfObject* value = dict.GetKey(key);
    return value && value->IsNumber() ? value->GetNumber() : -1;
}

// Big-endian value of `width` bytes.
unsigned long long Field(const unsigned char* p, pdf_int64 width) {
    // The bytes 01 02 give 258, and a width of 0 gives 0. More than 8 bytes would push the high
    // ones out, which is why FollowStream refuses such widths.
    unsigned long long v = 0;
    for (pdf_int64 i = 0; i < width; ++i) v = (v << 8) | p[i];
    return v;
}

int BytesFor(unsigned long long v) {
    // At least one byte, even for 0; 255 needs one and 256 needs two.
    int n = 1;
    while (v >>= 8) ++n;
    return n;
}

// The rows of the stream re-encoded with the narrowest widths; `widths` in/out.
std::string NarrowRows(const char* data, size_t len, pdf_int64 widths[3]) {
    // A first pass finds the largest value of each column, a second writes the rows anew. Widths 1
    // 8 2 with largest values 2, 70000 and 0 become 1 3 1, so a row shrinks from 11 bytes to 5.
    const size_t row = static_cast<size_t>(widths[0] + widths[1] + widths[2]);
    if (row == 0) Fail("empty /W");
    // Bytes after the last full row are dropped.
    const size_t rows = len / row;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data);
    unsigned long long widest[3] = {0, 0, 0};
    for (size_t r = 0; r < rows; ++r) {
        const unsigned char* p = bytes + r * row;
        for (int f = 0; f < 3; p += widths[f], ++f) widest[f] = std::max(widest[f], Field(p, widths[f]));
    }
    pdf_int64 narrow[3];
    for (int f = 0; f < 3; ++f) {
        // An absent field must stay absent: readers then use its default, while a written 0 in the
        // type column would mark the object as free.
        narrow[f] = widths[f] == 0 ? 0 : BytesFor(widest[f]);
        if (narrow[f] > kMaxFieldBytes) Fail("cross-reference value too large");
    }
    std::string out;
    out.reserve(rows * static_cast<size_t>(narrow[0] + narrow[1] + narrow[2]));
    for (size_t r = 0; r < rows; ++r) {
        const unsigned char* p = bytes + r * row;
        for (int f = 0; f < 3; p += widths[f], ++f) {
            const unsigned long long v = Field(p, widths[f]);
            // High byte first, as Field reads it: 70000 in three bytes is 01 11 70.
            for (pdf_int64 i = narrow[f]; i-- > 0;) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        }
    }
    // Changed only at the end, because both passes step through the input by the old widths.
    for (int f = 0; f < 3; ++f) widths[f] = narrow[f];
    return out;
}

std::string Deflate(const std::string& raw) {
    std::unique_ptr<PdfFilter> filter(PdfFilterFactory::Create(ePdfFilter_FlateDecode));
    char* out = nullptr;
    pdf_long outLen = 0;
    filter->Encode(raw.data(), static_cast<pdf_long>(raw.size()), &out, &outLen);
    std::string packed(out, static_cast<size_t>(outLen));
    // The filter allocated the buffer with PoDoFo's allocator, so it must be released by the
    // matching call.
    podofo_free(out);
    return packed;
}

std::string Serialize(const PdfDictionary& dict) {
    PdfRefCountedBuffer buffer;
    PdfOutputDevice device(&buffer);
    // Compact output saves bytes, which matters because the new object has to fit in the old one's
    // place.
    dict.Write(&device, ePdfWriteMode_Compact);
    return std::string(buffer.GetBuffer(), device.Tell());
}

// End of the object (after "endobj") whose stream data starts at `start`.
size_t ObjectEnd(const char* data, size_t len, size_t start, pdf_int64 length) {
    size_t at = 0;
    // The length must lead to the real end of the data, or the patch would cover the wrong bytes.
    if (!PdfLexer::DataEnd(data, len, start, length, &at)) Fail("stream data not ended by its length");
    PdfLexer lex(data, at, len);
    const PdfLexer::Token endobj = lex.Next();
    if (!lex.Is(endobj, "endobj")) Fail("no endobj");
    return endobj.end;
}

// The same object with narrow fields, padded with blanks to `room` bytes.
std::string Rewrite(PdfParserObject& object, size_t room) {
    // Works on a copy of the dictionary. FollowStream has already checked that /W holds three
    // numbers.
    PdfDictionary dict = object.GetDictionary();
    pdf_int64 widths[3];
    for (int f = 0; f < 3; ++f) widths[f] = dict.GetKey("W")->GetArray()[f].GetNumber();
    char* decoded = nullptr;
    pdf_long decodedLen = 0;
    object.GetStream()->GetFilteredCopy(&decoded, &decodedLen);
    std::string rows;
    try {
        rows = NarrowRows(decoded, static_cast<size_t>(decodedLen), widths);
    } catch (...) {
        podofo_free(decoded);
        throw;
    }
    podofo_free(decoded);

    const std::string packed = Deflate(rows);
    // Small tables can grow when compressed; then the rows are stored as they are, without a
    // filter.
    const bool flate = packed.size() < rows.size();
    const std::string& body = flate ? packed : rows;
    PdfArray w;
    for (pdf_int64 v : widths) w.push_back(PdfVariant(v));
    dict.AddKey("W", w);
    dict.AddKey(PdfName::KeyLength, PdfVariant(static_cast<pdf_int64>(body.size())));
    // These parameters describe the old encoding. Left in place, they could make a reader undo a
    // predictor that the new rows do not have.
    dict.RemoveKey("DecodeParms");
    dict.RemoveKey(PdfName::KeyFilter);
    if (flate) dict.AddKey(PdfName::KeyFilter, PdfName("FlateDecode"));

    const PdfReference& ref = object.Reference();
    std::string out = std::to_string(ref.ObjectNumber()) + " " + std::to_string(ref.GenerationNumber()) + " obj" +
                      Serialize(dict) + "stream\n" + body + "\nendstream endobj";
    // A longer object would overwrite what follows it in the file.
    if (out.size() > room) Fail("narrow cross-reference stream does not fit");
    out.append(room - out.size(), ' ');
    return out;
}

}  // namespace

namespace {

// Queues the /Prev and /XRefStm links of the classic table at `offset`.
void FollowTable(const char* data, size_t len, size_t offset, const PdfRefCountedInputDevice& device,
                 PdfVecObjects* objects, std::vector<size_t>& pending) {
    static const char kTrailer[] = "trailer";
    // Finds the first "trailer" from the table onwards. Find has made sure that `offset` lies
    // inside the data.
    const char* trailer = std::search(data + offset, data + len, kTrailer, kTrailer + 7);
    if (trailer == data + len) return;
    PdfParserObject dict(objects, device, PdfRefCountedBuffer(kParseBuffer), static_cast<pdf_long>(trailer - data + 7));
    dict.SetLoadOnDemand(false);
    // The second argument marks a trailer, a bare dictionary without an "obj" header.
    dict.ParseFile(nullptr, true);
    if (!dict.IsDictionary()) return;
    for (const char* key : {"Prev", "XRefStm"}) {
        const pdf_int64 next = KeyNumber(dict.GetDictionary(), key);
        // Tables need no patch themselves, only their links matter. The order of pushing is not
        // important, as Find visits each offset once.
        if (next >= 0) pending.push_back(static_cast<size_t>(next));
    }
}

// Queues the /Prev link of the cross-reference stream at `offset` and adds a
// patch when its fields are too wide.
void FollowStream(const char* data, size_t len, size_t offset, const PdfRefCountedInputDevice& device,
                  PdfVecObjects* objects, std::vector<size_t>& pending, std::vector<PdfXRefNarrower::Patch>& patches) {
    Section s = ParseAt(objects, device, offset);
    if (!s.object->IsDictionary()) return;
    const PdfDictionary& dict = s.object->GetDictionary();
    const PdfObject* type = dict.GetKey(PdfName::KeyType);
    if (!type || !type->IsName() || type->GetName() != PdfName("XRef")) return;
    // Queued before the width checks, so older sections are still reached when this one needs no
    // patch or cannot be rewritten.
    const pdf_int64 prev = KeyNumber(dict, "Prev");
    if (prev >= 0) pending.push_back(static_cast<size_t>(prev));

    const PdfObject* w = dict.GetKey("W");
    if (!w || !w->IsArray() || w->GetArray().size() != 3) return;
    bool wide = false;
    for (const PdfObject& f : w->GetArray()) {
        // Widths that Field cannot hold leave the section without a patch.
        if (!f.IsNumber() || f.GetNumber() < 0 || f.GetNumber() > kMaxWideBytes) return;
        wide = wide || f.GetNumber() > kMaxFieldBytes;
    }
    if (!wide) return;
    // Confirms the position ParseAt noted; the bounds come first because the comparison looks six
    // bytes back.
    if (s.streamStart < 6 || s.streamStart > len || std::memcmp(data + s.streamStart - 6, "stream", 6) != 0)
        Fail("no stream");
    size_t start = s.streamStart;
    // Steps over CR LF or a single LF, so `start` is the first data byte.
    if (start < len && data[start] == '\r') ++start;
    if (start < len && data[start] == '\n') ++start;
    const size_t end = ObjectEnd(data, len, start, KeyNumber(dict, "Length"));
    PdfXRefNarrower::Patch patch;
    patch.offset = offset;
    // Runs from the object header to the end of "endobj", the same span that Rewrite pads its
    // result to.
    patch.original.assign(data + offset, end - offset);
    patch.narrow = Rewrite(*s.object, end - offset);
    patches.push_back(patch);
}

}  // namespace

std::vector<PdfXRefNarrower::Patch> PdfXRefNarrower::Find(const char* data, size_t len) {
    std::vector<Patch> patches;
    const size_t tail = len > kTailBytes ? len - kTailBytes : 0;
    const long long first = PdfParser3::StartXref(data, tail, len);
    if (first < 0) return patches;

    // Read in place: the file may be large and is already in memory.
    PdfMemoryStream stream(data, len);
    PdfRefCountedInputDevice device(new PdfStreamInputDevice(&stream));
    PdfVecObjects objects;
    std::set<size_t> seen;
    std::vector<size_t> pending{static_cast<size_t>(first)};
    while (!pending.empty() && seen.size() < kMaxSections) {
        const size_t offset = pending.back();
        pending.pop_back();
        // Skips links past the end and offsets already visited, so a /Prev chain that loops back
        // still ends.
        if (offset >= len || !seen.insert(offset).second) continue;
        // A section that cannot be read is left to PoDoFo, which reports it.
        try {
            if (StartsWith(data, len, SkipWhite(data, len, offset), "xref"))
                FollowTable(data, len, offset, device, &objects, pending);
            else
                FollowStream(data, len, offset, device, &objects, pending, patches);
        } catch (const PdfError&) {
        } catch (const std::exception&) {
        }
    }
    return patches;
}

// `bytes` must have the same layout as the data given to Find, since the offsets are used
// unchecked. Passing true puts in the narrow objects, and false later restores the old bytes
// exactly.
void PdfXRefNarrower::Apply(char* bytes, const std::vector<Patch>& patches, bool narrow) {
    for (const Patch& p : patches) {
        const std::string& with = narrow ? p.narrow : p.original;
        std::memcpy(bytes + p.offset, with.data(), with.size());
    }
}

}  // namespace PoDoFo
