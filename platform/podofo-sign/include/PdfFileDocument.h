#ifndef PDF_FILE_DOCUMENT_H
#define PDF_FILE_DOCUMENT_H

#include <podofo/podofo.h>

#include <cstddef>
#include <map>
#include <memory>
#include <vector>

#include "PdfPlainXRef.h"

namespace PoDoFo {

// What the objects of one loaded file read from; lives as long as they do.
struct PdfFileSource {
    PdfRefCountedInputDevice device;
    PdfRefCountedBuffer buffer;
    // The bytes the device reads.
    const char* data;
    size_t size;
    // The parser of each object whose reading failed, kept in the state the
    // failure left it in: the library's own object retries from there.
    mutable std::map<const PdfObject*, std::unique_ptr<PdfParserObject>> failed;
};

// Holds the source so that it outlives the document's objects.
class PdfFileSourceHolder {
protected:
    std::unique_ptr<PdfFileSource> m_source;
};

// A document loaded for update as the object library loads one, with
// objects that read themselves on first use (PdfFileObject) in place of
// the library's parser objects, which cost a tokenizer each. Only files
// whose every cross-reference section is a plainly written table, without
// encryption, are loaded so: Load returns null for any other, and the
// caller asks the library.
class PdfFileDocument : private PdfFileSourceHolder, public PdfMemDocument {
public:
    // The older sections' trailers of one file, kept by its holder for the
    // loads of its revisions (valid while the bytes before each stay as they are).
    struct Trailers {
        struct Read {
            std::unique_ptr<PdfObject> value;
            size_t end;  // where the parser stopped
        };
        std::map<size_t, Read> read;  // by the offset of "trailer"
    };

    // The document made of the `len` bytes at `data`, which `device` reads
    // too (the device must outlive it); null when the library is to load it.
    // `trailers`, when given, keeps what is parsed for the next load.
    static PdfFileDocument* Load(const char* data, size_t len, const PdfRefCountedInputDevice& device,
                                 Trailers* trailers = nullptr);

    // What the objects read from (null before loading).
    const PdfFileSource* Source() const { return m_source.get(); }

    // Writes what changed as an update after the loaded bytes, as the
    // library writes one for a document it loaded for update (its own
    // WriteUpdate refuses this document).
    void WriteUpdate(PdfOutputDevice* device);

    ~PdfFileDocument() override;

private:
    PdfFileDocument();
    // Fills the document; false, with nothing certain, when the library is to load it.
    bool Fill(const char* data, size_t len, const PdfRefCountedInputDevice& device, Trailers* trailers);
    bool ReadSections(const char* data, size_t len, size_t start, size_t last, PdfObject* trailer,
                      Trailers* trailers, std::vector<PdfPlainXRef::Entry>* entries);
    const PdfObject* OlderTrailer(size_t keyword, size_t len, Trailers* trailers, std::unique_ptr<PdfObject>* own);
    std::unique_ptr<PdfParserObject> ReadPagesRoot(const PdfObject& trailer,
                                                   const std::vector<PdfPlainXRef::Entry>& entries);
    std::unique_ptr<PdfParserObject> ReadListed(const PdfObject* ref, const std::vector<PdfPlainXRef::Entry>& entries);
    bool AddObjects(const char* data, size_t len, const std::vector<PdfPlainXRef::Entry>& entries);
    static bool CatalogVersion(PdfObject* trailer, EPdfVersion* version);
    void InitFromTrailer(PdfObject* trailer);

    // Where the newest section starts: the update's "Prev".
    pdf_int64 m_prevXRef = 0;
    EPdfVersion m_sourceVersion = ePdfVersion_Default;
};

}  // namespace PoDoFo

#endif
