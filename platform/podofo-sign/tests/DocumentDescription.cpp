/*
 * Renders a loaded document as text so that two loads can be compared with a string comparison.
 * The description gives the document's own state first, then walks the objects in order.
 * LibraryLoad runs the same description on the object library's load, and a failed load becomes an
 * error text that compares like any other result.
 */
#include "DocumentDescription.h"

#include <regex>
#include <sstream>

#include "PdfObjectPlace.h"

using namespace PoDoFo;

std::string DescribeDocument(PdfMemDocument& doc) {
    std::ostringstream out;
    const PdfVecObjects& objects = doc.GetObjects();
    out << "version " << doc.GetPdfVersion() << " objects " << objects.GetSize() << " count "
        << objects.GetObjectCount() << " reuse " << objects.GetCanReuseObjectNumbers() << " free";
    for (const PdfReference& ref : objects.GetFreeObjects()) out << " " << ref.ToString();
    std::string text;
    doc.GetTrailer()->ToString(text);
    out << "\ntrailer " << text << " dirty " << doc.GetTrailer()->IsDirty() << "\npages " << doc.GetPageCount() << "\n";
    for (PdfObject* obj : objects) {
        out << obj->Reference().ToString() << " at " << PdfObjectPlace::Offset(obj) << " file "
            << PdfObjectPlace::FromFile(obj);
        // A failure is recorded per object, so one unreadable value leaves the rest of the
        // description intact and must fail alike in both loads.
        try {
            obj->ToString(text);
            out << " " << text << " dirty " << obj->IsDirty() << " stream " << PdfObjectPlace::HasStreamToParse(obj);
            if (obj->HasStream()) {
                char* data = nullptr;
                pdf_long len = 0;
                obj->GetStream()->GetCopy(&data, &len);
                out << " data " << std::string(data, static_cast<size_t>(len));
                podofo_free(data);
                // Describing the value again shows whether reading the stream changed it or its
                // dirty flag.
                obj->ToString(text);
                out << " then " << text << " dirty " << obj->IsDirty();
            }
        } catch (const PdfError& e) {
            out << " error " << e.GetError();
        }
        out << "\n";
    }
    // Blanks dates such as (D:2024) to (D:), since two loads may happen at different seconds.
    return std::regex_replace(out.str(), std::regex("\\(D:[^)]*\\)"), "(D:)");
}

std::string LibraryLoad(const std::string& bytes) {
    try {
        PdfMemDocument doc(true);
        doc.LoadFromDevice(PdfRefCountedInputDevice(bytes.data(), bytes.size()), true);
        return DescribeDocument(doc);
    } catch (const PdfError& e) {
        return "error " + std::to_string(e.GetError());
    }
}
