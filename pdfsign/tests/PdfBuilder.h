// Writes small PDFs object by object, for documents whose structure a test
// needs to choose (fields, widgets, crop boxes, damaged values).
#ifndef PDFSIGN_PDF_BUILDER_H
#define PDFSIGN_PDF_BUILDER_H

#include <string>
#include <utility>
#include <vector>

namespace pdftest {

class PdfBuilder {
public:
    // Reserves the next object number; its body is set later with Set.
    int Reserve();
    // Adds an object with `body` (the text between "obj" and "endobj").
    int Add(const std::string& body);
    void Set(int number, const std::string& body);
    // The whole file: header, objects, classic cross-reference table and a
    // trailer whose /Root is object `root`; `comment` becomes a comment line
    // after the header. `trailerExtra` is added to the trailer; with
    // `xrefStream` the table and trailer are a cross-reference stream.
    std::string Build(int root, const std::string& comment = std::string(),
                      const std::string& trailerExtra = std::string(), bool xrefStream = false) const;

private:
    std::vector<std::string> m_objects;
};

// "n 0 R"
std::string Ref(int number);
// A stream object's body holding `data`, its dictionary with `entries`.
std::string Stream(const std::string& data, const std::string& entries = std::string());
// `body` (a dictionary's text) with `entry` added right after its "<<".
std::string WithEntry(const std::string& body, const std::string& entry);
// `body` with `ref` added at the start of the array that follows `key`.
std::string WithArrayItem(const std::string& body, const std::string& key, const std::string& ref);

// `pdf` with an incremental update appended: the objects (number, body),
// a classic cross-reference section and a trailer carrying the previous
// trailer's /Root (unless `trailerExtra` names one), the /Size needed and
// `trailerExtra`; with `xrefStream`
// the section and trailer are a cross-reference stream instead.
std::string AppendUpdate(const std::string& pdf, const std::vector<std::pair<int, std::string>>& objects,
                         const std::string& trailerExtra = std::string(), bool xrefStream = false);
// The body of the last definition of object `number` ("" when none).
std::string LastBody(const std::string& pdf, int number);
// The /Size of the last trailer of `pdf` (the next free object number).
int NextObject(const std::string& pdf);

}  // namespace pdftest

#endif
