// The top-down pixel array of a packed DIB (the conversion of ImageDIB2Array),
// written into a buffer the caller allocated, so that each caller can use its
// own heap.
#pragma once

#include <cstdint>

// Bytes of the array; 0 for a refused bitmap or a depth without an array form.
uint64_t DIBTopDownArraySize(const void* dib);
// Fills `out`, which holds DIBTopDownArraySize(dib) bytes.
bool DIBToTopDownArray(const void* dib, unsigned char* out);
