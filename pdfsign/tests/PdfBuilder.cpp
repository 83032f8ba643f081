#include "PdfBuilder.h"

#include <cstdio>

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

}  // namespace pdftest
