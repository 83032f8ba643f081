// Fixtures made at test time: PDFs, seal pictures, temporary folders.
#ifndef PDFSIGN_TEST_SUPPORT_H
#define PDFSIGN_TEST_SUPPORT_H

#include <string>
#include <vector>

namespace pdftest {

// A PDF of one page per entry of `rotations`, each with a media box of
// width x height points and, when `text`, a line of text near its
// bottom-left corner; classic cross-reference table. `comment` becomes a
// comment line after the header.
std::string MakePdf(int width, int height, const std::vector<int>& rotations = {0}, bool text = true,
                    const std::string& comment = std::string());

// A packed 24-bit bitmap of w x h pixels at `dpi`, filled with colour
// 0x00BBGGRR, ready for SetSealStream(..., 1); dpi <= 0 writes 0 pixels
// per metre into the header.
std::vector<unsigned char> MakeSealDib(unsigned int w, unsigned int h, int dpi, unsigned int colour);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);
// Names of the entries of a folder.
std::vector<std::string> ListDir(const std::string& dir);

// A fresh folder under the system temporary directory, removed with its content.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Runs a command (arguments already quoted by the caller's fixed text) and
// returns its exit status; its output goes to `output` when given.
int Run(const std::string& command, std::string* output = nullptr);

// Page `page` of `pdf` as MuPDF (or poppler, which draws what MuPDF
// replaces: appearances of signature fields, fields built from the form's
// resources) draws it: PNG bytes, files kept in `dir`; empty when it cannot.
enum class Drawer { MuPdf, Poppler };
std::string DrawnPage(const TempDir& dir, const std::string& pdf, int page = 1, Drawer drawer = Drawer::MuPdf);

}  // namespace pdftest

#endif
