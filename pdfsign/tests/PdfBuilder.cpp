#include "PdfBuilder.h"

#include <cstdio>
#include <cstdlib>

namespace pdftest {

int PdfBuilder::Reserve() {
    m_objects.emplace_back();
    return static_cast<int>(m_objects.size());
}

int PdfBuilder::Add(const std::string& body) {
    m_objects.push_back(body);
    return static_cast<int>(m_objects.size());
}

void PdfBuilder::Set(int number, const std::string& body) { m_objects.at(static_cast<size_t>(number - 1)) = body; }

std::string PdfBuilder::Build(int root, const std::string& comment) const {
    std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    if (!comment.empty()) out += "%" + comment + "\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < m_objects.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + m_objects[i] + "\nendobj\n";
    }
    const size_t xref = out.size();
    out += "xref\n0 " + std::to_string(m_objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t off : offsets) {
        char line[32];
        std::snprintf(line, sizeof(line), "%010zu 00000 n \n", off);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(m_objects.size() + 1) + " /Root " + Ref(root) +
           " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

std::string Ref(int number) { return std::to_string(number) + " 0 R"; }

namespace {

// The number after the last `key` in `pdf`, or -1.
long long LastNumberAfter(const std::string& pdf, const std::string& key) {
    const size_t at = pdf.rfind(key);
    if (at == std::string::npos) return -1;
    return std::atoll(pdf.c_str() + at + key.size());
}

}  // namespace

int NextObject(const std::string& pdf) { return static_cast<int>(LastNumberAfter(pdf, "/Size ")); }

std::string LastBody(const std::string& pdf, int number) {
    const std::string head = "\n" + std::to_string(number) + " 0 obj";
    const size_t at = pdf.rfind(head);
    if (at == std::string::npos) return std::string();
    const size_t from = at + head.size();
    const size_t end = pdf.find("endobj", from);
    return end == std::string::npos ? std::string() : pdf.substr(from, end - from);
}

std::string AppendUpdate(const std::string& pdf, const std::vector<std::pair<int, std::string>>& objects,
                         const std::string& trailerExtra) {
    std::string out = pdf;
    if (!out.empty() && out.back() != '\n') out += "\n";
    int size = NextObject(pdf);
    std::string xref = "xref\n";
    for (const auto& obj : objects) {
        char line[64];
        std::snprintf(line, sizeof(line), "%d 1\n%010zu 00000 n \n", obj.first, out.size());
        xref += line;
        out += std::to_string(obj.first) + " 0 obj\n" + obj.second + "\nendobj\n";
        if (obj.first >= size) size = obj.first + 1;
    }
    const size_t xrefAt = out.size();
    out += xref + "trailer\n<< /Size " + std::to_string(size) + " /Root " +
           Ref(static_cast<int>(LastNumberAfter(pdf, "/Root "))) + " /Prev " +
           std::to_string(LastNumberAfter(pdf, "startxref\n")) + " " + trailerExtra + " >>\nstartxref\n" +
           std::to_string(xrefAt) + "\n%%EOF\n";
    return out;
}

}  // namespace pdftest
