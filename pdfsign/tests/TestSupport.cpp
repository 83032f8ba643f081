/*
 * Makes the inputs the tests need and runs the outside programs that judge the results. Documents
 * and seal pictures are made in memory; WriteFile puts bytes in a TempDir when a command needs a
 * path, Run starts the command through the shell, and ReadFile fetches what it wrote. DrawnPage
 * joins these steps to turn one page into a PNG.
 */
#include "TestSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "KXImage.h"
#include "PdfBuilder.h"

namespace pdftest {

// Objects refer to each other by number, so the order of the Add calls is fixed: catalog 1, page
// tree 2, font 3, then page i at 4 + 2i with its content at 5 + 2i. Three rotations give pages 4,
// 6, 8 and contents 5, 7, 9.
std::string MakePdf(int width, int height, const std::vector<int>& rotations, bool withText,
                    const std::string& comment) {
    const int pages = static_cast<int>(rotations.size());
    PdfBuilder builder;
    builder.Add("<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (int i = 0; i < pages; ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
    builder.Add("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    builder.Add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int i = 0; i < pages; ++i) {
        builder.Add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(width) + " " +
                    std::to_string(height) + "] /Rotate " + std::to_string(rotations[i]) +
                    " /Resources << /Font << /F1 3 0 R >> >> /Contents " + std::to_string(5 + 2 * i) + " 0 R >>");
        const std::string text =
            withText ? "BT /F1 12 Tf 20 20 Td (Page " + std::to_string(i + 1) + ") Tj ET" : "";
        // The length counts the text alone, 36 bytes for page 1, without the line break before
        // endstream. No filter is applied, so tests can find and alter the text in the finished
        // file.
        builder.Add("<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream");
    }
    return builder.Build(1, comment);
}

std::vector<unsigned char> MakeSealDib(unsigned int w, unsigned int h, int dpi, unsigned int colour) {
    KXImage image;
    if (!image.Create(w, h, 24)) throw std::runtime_error("cannot create picture");
    image.Fill(0, 0, static_cast<int>(w), static_cast<int>(h), colour);
    image.SetXDPI(dpi);
    image.SetYDPI(dpi);
    const unsigned char* dib = static_cast<const unsigned char*>(image.GetDIB());
    std::vector<unsigned char> bytes(dib, dib + image.GetSize());
    // Bytes 24 to 31 are the header's two pixels-per-metre fields, four bytes each.
    if (dpi <= 0 && bytes.size() >= 32)  // the image library never writes 0: do it by hand
        std::fill(bytes.begin() + 24, bytes.begin() + 32, 0);
    return bytes;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool FileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::vector<std::string> ListDir(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            // RemoveTree recurses through this list: "." would lead it back into the same folder
            // and ".." up into the parent.
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(d);
    }
    return names;
}

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/pdfsign-test-XXXXXX";
    // mkdtemp fills in the X's in place, so it needs a writable copy that ends in a zero byte.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) throw std::runtime_error("mkdtemp failed");
    m_path = name.data();
}

namespace {
void RemoveTree(const std::string& path) {
    struct stat st;
    // lstat looks at a symbolic link itself, so a link to a folder is unlinked and its target left
    // alone.
    if (lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        for (const std::string& name : ListDir(path)) RemoveTree(path + "/" + name);
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}
}  // namespace

TempDir::~TempDir() { RemoveTree(m_path); }

int Run(const std::string& command, std::string* output) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return -1;
    std::string text;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof(chunk), pipe)) > 0) text.append(chunk, n);
    const int status = pclose(pipe);
    if (output) *output = text;
    // A command ended by a signal gives -1, like a pipe that could not be opened.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string DrawnPage(const TempDir& dir, const std::string& pdf, int page, Drawer drawer) {
    WriteFile(dir.File("drawn.pdf"), pdf);
    // Success is judged by the file being there, so a picture from an earlier call must go first.
    std::remove(dir.File("drawn.png").c_str());
    const std::string number = std::to_string(page);
    // A page naming something missing is drawn without it, with an error.
    if (drawer == Drawer::MuPdf)
        Run("mutool draw -q -r 24 -o '" + dir.File("drawn.png") + "' '" + dir.File("drawn.pdf") + "' " + number +
            " 2>/dev/null");
    else
        Run("pdftoppm -q -png -r 24 -singlefile -f " + number + " -l " + number + " '" + dir.File("drawn.pdf") + "' '" +
            dir.File("drawn") + "'");
    return FileExists(dir.File("drawn.png")) ? ReadFile(dir.File("drawn.png")) : std::string();
}

}  // namespace pdftest
