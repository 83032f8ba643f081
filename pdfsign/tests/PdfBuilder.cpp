/*
 * Assembles PDF files as plain strings, either from a list of object bodies or by appending an
 * update to an existing file. An object's number is its position in that list plus one, and its
 * offset is the output's length just before it is written, so nothing may be inserted ahead of it
 * later. Both ways of writing finish with a cross-reference table or stream fed by the same
 * trailer text. The text helpers search for keys without parsing, so they suit documents whose
 * spelling the test controls.
 */
#include "PdfBuilder.h"

#include <cstdio>
#include <cstdlib>

namespace pdftest {

namespace {

// A cross-reference stream object written at `at` as object `size` (so the
// next free number becomes size + 1), listing `offsets` (number, offset)
// and itself, followed by "startxref"; uncompressed, 1 + 4 + 2 bytes a row.
std::string XRefStream(size_t at, std::vector<std::pair<int, size_t>> offsets, int size, const std::string& trailer,
                       bool withFreeHead) {
    offsets.emplace_back(size, at);
    std::string rows, index;
    if (withFreeHead) {
        // The explicit length is needed because the literal starts with NUL bytes and would
        // otherwise give an empty string.
        rows += std::string("\0\0\0\0\0\xFF\xFF", 7);
        index += "0 1 ";
    }
    for (const auto& entry : offsets) {
        const unsigned long long off = entry.second;
        // Big-endian offset in four bytes, so it must stay below 4 GiB: 0x1234 is stored as 01 00
        // 00 12 34 00 00.
        const char row[7] = {1, static_cast<char>(off >> 24), static_cast<char>(off >> 16), static_cast<char>(off >> 8),
                             static_cast<char>(off), 0, 0};
        rows.append(row, 7);
        // One subsection per object, in the same order as the rows, so numbers may have gaps: 3
        // and 7 give "3 1 7 1 ".
        index += std::to_string(entry.first) + " 1 ";
    }
    return std::to_string(size) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(size + 1) + " /W [1 4 2] /Index [" +
           index + "] /Length " + std::to_string(rows.size()) + " " + trailer + " >>\nstream\n" + rows +
           "\nendstream\nendobj\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
}

}  // namespace

int PdfBuilder::Reserve() {
    m_objects.emplace_back();
    return static_cast<int>(m_objects.size());
}

int PdfBuilder::Add(const std::string& body) {
    m_objects.push_back(body);
    return static_cast<int>(m_objects.size());
}

// Throws std::out_of_range for a number not yet handed out, 0 included, as it wraps to a huge
// index.
void PdfBuilder::Set(int number, const std::string& body) { m_objects.at(static_cast<size_t>(number - 1)) = body; }

std::string PdfBuilder::Build(int root, const std::string& comment, const std::string& trailerExtra,
                              bool xrefStream) const {
    std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    if (!comment.empty()) out += "%" + comment + "\n";
    std::vector<std::pair<int, size_t>> offsets;
    for (size_t i = 0; i < m_objects.size(); ++i) {
        offsets.emplace_back(static_cast<int>(i + 1), out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + m_objects[i] + "\nendobj\n";
    }
    const std::string trailer = "/Root " + Ref(root) + " " + trailerExtra;
    // The stream takes the number after the last object: with three objects it is object 4 and
    // /Size is 5.
    if (xrefStream) return out + XRefStream(out.size(), offsets, static_cast<int>(m_objects.size()) + 1, trailer, true);
    const size_t xref = out.size();
    out += "xref\n0 " + std::to_string(m_objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const auto& entry : offsets) {
        char line[32];
        // The space before the newline keeps each entry at the fixed 20 bytes that readers rely on
        // to index the table.
        std::snprintf(line, sizeof(line), "%010zu 00000 n \n", entry.second);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(m_objects.size() + 1) + " " + trailer + " >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

std::string Ref(int number) { return std::to_string(number) + " 0 R"; }

std::string Stream(const std::string& data, const std::string& entries) {
    return "<< /Length " + std::to_string(data.size()) + " " + entries + " >>\nstream\n" + data + "\nendstream";
}

std::string WithEntry(const std::string& body, const std::string& entry) {
    const size_t at = body.find("<<");
    return at == std::string::npos ? body : body.substr(0, at + 2) + " " + entry + " " + body.substr(at + 2);
}

std::string WithArrayItem(const std::string& body, const std::string& key, const std::string& ref) {
    const size_t at = body.find(key);
    // Takes the first '[' anywhere after `key`, so the key's own value must be a direct array.
    const size_t open = at == std::string::npos ? at : body.find('[', at);
    return open == std::string::npos ? body : body.substr(0, open + 1) + ref + " " + body.substr(open + 1);
}

namespace {

// The number after the last `key` in `pdf`, or -1.
long long LastNumberAfter(const std::string& pdf, const std::string& key) {
    // Searching from the end makes the newest update win; atoll then stops at the first non-digit,
    // so "/Root 5 0 R" gives 5.
    const size_t at = pdf.rfind(key);
    if (at == std::string::npos) return -1;
    return std::atoll(pdf.c_str() + at + key.size());
}

}  // namespace

int NextObject(const std::string& pdf) { return static_cast<int>(LastNumberAfter(pdf, "/Size ")); }

std::string LastBody(const std::string& pdf, int number) {
    // The leading newline keeps object 2 from matching inside "12 0 obj".
    const std::string head = "\n" + std::to_string(number) + " 0 obj";
    const size_t at = pdf.rfind(head);
    if (at == std::string::npos) return std::string();
    const size_t from = at + head.size();
    const size_t end = pdf.find("endobj", from);
    return end == std::string::npos ? std::string() : pdf.substr(from, end - from);
}

std::string AppendUpdate(const std::string& pdf, const std::vector<std::pair<int, std::string>>& objects,
                         const std::string& trailerExtra, bool xrefStream) {
    std::string out = pdf;
    if (!out.empty() && out.back() != '\n') out += "\n";
    int size = NextObject(pdf);
    std::vector<std::pair<int, size_t>> offsets;
    for (const auto& obj : objects) {
        offsets.emplace_back(obj.first, out.size());
        out += std::to_string(obj.first) + " 0 obj\n" + obj.second + "\nendobj\n";
        // With a previous /Size of 6, writing object 9 raises it to 10, while rewriting object 3
        // leaves it at 6.
        if (obj.first >= size) size = obj.first + 1;
    }
    // The previous /Root unless `trailerExtra` moves it.
    const std::string root = trailerExtra.find("/Root ") == std::string::npos
                                 ? "/Root " + Ref(static_cast<int>(LastNumberAfter(pdf, "/Root "))) + " "
                                 : std::string();
    // /Prev is read from the original `pdf`, which chains this section to the one before it.
    const std::string trailer =
        root + "/Prev " + std::to_string(LastNumberAfter(pdf, "startxref")) + " " + trailerExtra;
    if (xrefStream) return out + XRefStream(out.size(), offsets, size, trailer, false);
    const size_t xrefAt = out.size();
    out += "xref\n";
    for (const auto& entry : offsets) {
        char line[64];
        std::snprintf(line, sizeof(line), "%d 1\n%010zu 00000 n \n", entry.first, entry.second);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(size) + " " + trailer + " >>\nstartxref\n" +
           std::to_string(xrefAt) + "\n%%EOF\n";
    return out;
}

}  // namespace pdftest
