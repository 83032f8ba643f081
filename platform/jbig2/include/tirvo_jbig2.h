// libtirvo_jbig2: turns the bytes of a JBIG2 file (its first page) into the
// bytes of a PNG file (1-bit grey, black = 0, as the jbig2dec command writes).
#pragma once

#define TJ_API __attribute__((visibility("default")))

extern "C" {

// 0 on success: *png points to a complete PNG file of *pngLen bytes, valid
// until JBig2FreeData. Nonzero (nothing to free) when the bytes are not a
// JBIG2 file, have no complete page, or the page is too large.
TJ_API int JBigMem2PngMem(const unsigned char* data, unsigned int length, unsigned char** png,
                          int* pngLen);

// 0 when the bytes are a JBIG2 file whose first page information segment
// could be found from the segment headers alone: *width and *height are that
// page's size (a height of 0xffffffff: striped, unknown until decoded).
// Nothing is decoded, so the size can be judged before decoding.
TJ_API int JBig2PageSize(const unsigned char* data, unsigned int length, unsigned int* width,
                         unsigned int* height);

// Frees what JBigMem2PngMem handed out; null is ignored.
TJ_API void JBig2FreeData(unsigned char* png);

}
