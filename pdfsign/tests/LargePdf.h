// Large PDFs for memory tests and benchmarks, written page by page to a
// file so that making them never holds the whole document in memory.
#ifndef PDFSIGN_LARGE_PDF_H
#define PDFSIGN_LARGE_PDF_H

#include <string>

namespace pdftest {

// A JPEG of w x h pixels of noise drawn from `seed` (RGB, `quality` 1-100).
std::string NoiseJpeg(int w, int h, unsigned int seed, int quality);

// Writes an A4 PDF of `pages` pages, each showing its own 480 x 640 noise
// JPEG (seed = page number) at `quality`, with a classic cross-reference
// table. Returns the file size, or 0 when the file cannot be written.
long long WriteNoisePdf(const std::string& path, int pages, int quality);

}  // namespace pdftest

#endif
