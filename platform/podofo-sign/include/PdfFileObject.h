#ifndef PDF_FILE_OBJECT_H
#define PDF_FILE_OBJECT_H

#include <podofo/podofo.h>

#include <cstdint>

namespace PoDoFo {

// An object of a loaded file that holds only where it stands and reads
// itself there on first use, through the object library's own parser, so
// that its value and stream are what a parser object of the library gets.
// It belongs to a PdfFileDocument, whose bytes it reads.
class PdfFileObject : public PdfObject {
public:
    // `header` is where "N G obj" starts, `offset` just after "obj".
    PdfFileObject(const PdfReference& ref, uint32_t header, uint32_t offset);

    // Takes the value `parsed` (a parser object of the library, read at
    // this object's place with the same bytes) read, as if read now.
    void LoadFrom(const PdfParserObject& parsed);

    // Just after "obj", as a parser object of the library tells it.
    pdf_int64 GetOffset() const { return m_offset; }
    // Where "N G obj" starts.
    uint32_t GetHeader() const { return m_header; }
    // True once read when "stream" follows the value (as the library's
    // parser objects tell it, whether or not the data has been read).
    bool HasStreamToParse() const { return m_stream; }

protected:
    void DelayedLoadImpl() override;
    void DelayedStreamLoadImpl() override;

private:
    void Take(const PdfParserObject& parsed);

    uint32_t m_header;
    uint32_t m_offset;
    bool m_stream = false;
};

}  // namespace PoDoFo

#endif
