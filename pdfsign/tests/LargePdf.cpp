/*
 * Writes PDF files whose size grows with the page count, because each page shows a JPEG of random
 * pixels, which compress poorly. WriteNoisePdf emits the file in one forward pass, noting where
 * each object starts, and builds the cross-reference table from those offsets at the end. It calls
 * NoiseJpeg once per page with a different seed, so the pictures differ from page to page but
 * their pixels repeat from run to run.
 */
#include "LargePdf.h"

#include <cstdio>
#include <jpeglib.h>
#include <random>
#include <vector>

namespace pdftest {

std::string NoiseJpeg(int w, int h, unsigned int seed, int quality) {
    std::mt19937 noise(seed);
    std::vector<unsigned char> row(static_cast<size_t>(w) * 3);
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long outLen = 0;
    // With a null buffer the library allocates the memory itself and sets out and outLen when
    // compression finishes. Destroying the compressor does not release that buffer, hence the
    // separate free.
    jpeg_mem_dest(&info, &out, &outLen);
    info.image_width = static_cast<JDIMENSION>(w);
    info.image_height = static_cast<JDIMENSION>(h);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        for (unsigned char& b : row) b = static_cast<unsigned char>(noise());
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    std::string jpeg(reinterpret_cast<const char*>(out), outLen);
    jpeg_destroy_compress(&info);
    free(out);
    return jpeg;
}

// Returns the file's size in bytes, or 0 if it could not be opened or written completely.
long long WriteNoisePdf(const std::string& path, int pages, int quality) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return 0;
    std::vector<long long> offsets;
    long long at = 0;
    auto put = [&](const std::string& text) {
        at += static_cast<long long>(std::fwrite(text.data(), 1, text.size(), file));
    };
    // An object's number is its place in the order of calls, so the calls must follow the
    // numbering that the references assume: page 1 is object 6, its content 7 and its image 8.
    auto object = [&](const std::string& body) {
        offsets.push_back(at);
        put(std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n");
    };
    put("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n");
    // 1 catalog, 2 pages; per page i (from 0): page 3+3i, content 4+3i, image 5+3i.
    object("<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (int i = 0; i < pages; ++i) kids += std::to_string(3 + 3 * i) + " 0 R ";
    object("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    const std::string draw = "q 595 0 0 842 0 0 cm /Im0 Do Q";
    for (int i = 0; i < pages; ++i) {
        const int page = 3 + 3 * i;
        object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /XObject << /Im0 " +
               std::to_string(page + 2) + " 0 R >> >> /Contents " + std::to_string(page + 1) + " 0 R >>");
        object("<< /Length " + std::to_string(draw.size()) + " >>\nstream\n" + draw + "\nendstream");
        const std::string jpeg = NoiseJpeg(480, 640, static_cast<unsigned int>(i + 1), quality);
        object("<< /Type /XObject /Subtype /Image /Width 480 /Height 640 /ColorSpace /DeviceRGB"
               " /BitsPerComponent 8 /Filter /DCTDecode /Length " + std::to_string(jpeg.size()) + " >>\nstream\n" +
               jpeg + "\nendstream");
    }
    const long long xref = at;
    put("xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n");
    for (long long off : offsets) {
        char line[32];
        // Each entry must be exactly 20 bytes, so the space before the line break matters: 10 + 1
        // + 5 + 1 + 1 + 2.
        std::snprintf(line, sizeof(line), "%010lld 00000 n \n", off);
        put(line);
    }
    put("trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
        std::to_string(xref) + "\n%%EOF\n");
    // The error flag must be read before fclose ends the stream; fclose can still fail while
    // flushing, so both results count.
    const bool ok = std::ferror(file) == 0;
    return std::fclose(file) == 0 && ok ? at : 0;
}

}  // namespace pdftest
