/*
 * Converts the first page of a JBIG2 file to a 1-bit grey PNG, and can read that page's size
 * without decoding. JBigMem2PngMem calls Convert, which runs jbig2dec on a memory-capped
 * allocator, checks the page size and passes the page to EncodePng; the result is then copied into
 * a malloc block that JBig2FreeData releases. JBig2PageSize works apart from the decoder, walking
 * the segment headers with SegmentHeader.
 */
#include "tirvo_jbig2.h"

#include <png.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

extern "C" {
#include <jbig2.h>
}
#undef inline

namespace {

// Decoder memory and page size caps: a hostile file cannot make the decoder
// allocate without bound.
const size_t kMaxDecoderBytes = 256u * 1024 * 1024;
// Needed besides the side limit, as two sides of 65535 would give over 4 billion pixels. 65535 by
// 4096 passes, 65535 by 4097 does not.
const uint64_t kMaxPagePixels = 256ull * 1024 * 1024;
const uint32_t kMaxPageSide = 65535;

enum {
    JB_OK = 0,
    JB_BAD_ARGUMENT = 1,
    JB_DECODE_FAILED = 2,
    JB_NO_PAGE = 3,
    JB_TOO_LARGE = 4,
    JB_PNG_FAILED = 5
};

// jbig2dec allocator that keeps a running total and refuses past the cap.
struct CappedAllocator {
    // Has to stay the first member: jbig2dec passes back a pointer to base, which the callbacks
    // cast to CappedAllocator.
    Jbig2Allocator base;
    size_t used;
};

// Room in front of each block for its size. Using the size of max_align_t keeps the address after
// it aligned for every ordinary type.
const size_t kHeader = sizeof(max_align_t);

void* CapAlloc(Jbig2Allocator* a, size_t size)
{
    CappedAllocator* c = reinterpret_cast<CappedAllocator*>(a);
    // Compares with what is left instead of adding, so a huge size cannot overflow the sum. With
    // 200 MiB in use, a request for 60 MiB is refused because 56 remain.
    if (size > kMaxDecoderBytes - c->used || size > kMaxDecoderBytes)
        return nullptr;
    unsigned char* p = static_cast<unsigned char*>(malloc(size + kHeader));
    if (!p)
        return nullptr;
    memcpy(p, &size, sizeof(size));
    c->used += size;
    return p + kHeader;
}

// Takes the size from the header CapAlloc wrote, so it must get only pointers that came from this
// allocator.
void CapFree(Jbig2Allocator* a, void* ptr)
{
    if (!ptr)
        return;
    CappedAllocator* c = reinterpret_cast<CappedAllocator*>(a);
    unsigned char* p = static_cast<unsigned char*>(ptr) - kHeader;
    size_t size;
    memcpy(&size, p, sizeof(size));
    c->used -= size;
    free(p);
}

// Allocates the new block before freeing the old one, so on failure the old block stays valid.
// Both count for a moment: growing 150 MiB to 160 fails, since together they pass the 256 MiB cap.
void* CapRealloc(Jbig2Allocator* a, void* ptr, size_t size)
{
    if (!ptr)
        return CapAlloc(a, size);
    unsigned char* old = static_cast<unsigned char*>(ptr) - kHeader;
    size_t oldSize;
    memcpy(&oldSize, old, sizeof(oldSize));
    void* fresh = CapAlloc(a, size);
    if (!fresh)
        return nullptr;
    memcpy(fresh, ptr, oldSize < size ? oldSize : size);
    CapFree(a, ptr);
    return fresh;
}

void QuietError(void*, const char*, Jbig2Severity, uint32_t) {}

struct PngSink {
    std::vector<unsigned char> bytes;
};

void PngWrite(png_structp png, png_bytep data, png_size_t length)
{
    PngSink* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    sink->bytes.insert(sink->bytes.end(), data, data + length);
}

void PngFlush(png_structp) {}

// 1-bit grey PNG; JBIG2 marks black with 1, PNG grey with 0, so rows are inverted.
bool EncodePng(const Jbig2Image* image, std::vector<unsigned char>& out)
{
    // With no handlers given, libpng's own error handler prints the message and jumps to the
    // setjmp below.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    PngSink sink;
    // Rounds up to whole bytes: 13 pixels take 2. The source rows are stride bytes apart, which
    // may be more.
    size_t rowBytes = (image->width + 7) / 8;
    std::vector<unsigned char> row(rowBytes);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &sink, PngWrite, PngFlush);
    png_set_IHDR(png, info, image->width, image->height, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < image->height; ++y) {
        const uint8_t* src = image->data + static_cast<size_t>(y) * image->stride;
        // Also flips the padding bits after the last pixel, which PNG readers ignore.
        for (size_t i = 0; i < rowBytes; ++i)
            row[i] = static_cast<unsigned char>(~src[i]);
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    // out changes only here, so a failed encode leaves it as it was.
    out.swap(sink.bytes);
    return true;
}

int Convert(const unsigned char* data, unsigned int length, std::vector<unsigned char>& out)
{
    CappedAllocator alloc;
    alloc.base.alloc = CapAlloc;
    alloc.base.free = CapFree;
    alloc.base.realloc = CapRealloc;
    alloc.used = 0;
    Jbig2Ctx* ctx = jbig2_ctx_new(&alloc.base, static_cast<Jbig2Options>(0), nullptr, QuietError, nullptr);
    if (!ctx)
        return JB_DECODE_FAILED;
    int result = JB_OK;
    Jbig2Image* image = nullptr;
    if (jbig2_data_in(ctx, data, length) < 0) {
        result = JB_DECODE_FAILED;
    } else {
        // Finishes a page whose end was not marked in the data, so that jbig2_page_out can return
        // it.
        jbig2_complete_page(ctx);
        image = jbig2_page_out(ctx);
        if (!image)
            result = JB_NO_PAGE;
        else if (image->width == 0 || image->height == 0 || image->width > kMaxPageSide ||
                 image->height > kMaxPageSide ||
                 static_cast<uint64_t>(image->width) * image->height > kMaxPagePixels)
            result = JB_TOO_LARGE;
        else if (!EncodePng(image, out))
            result = JB_PNG_FAILED;
    }
    // The page goes back to the decoder before the context that allocated it is freed.
    if (image)
        jbig2_release_page(ctx, image);
    jbig2_ctx_free(ctx);
    return result;
}

uint32_t Be32(const unsigned char* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Reads the segment header at data[*at]; false when it does not fit.
bool SegmentHeader(const unsigned char* data, size_t length, size_t* at, uint32_t* type, uint32_t* dataLength)
{
    // Expects *at to be no greater than length, or the subtraction below would wrap. *at moves
    // past the header only on success.
    size_t p = *at;
    if (length - p < 6)
        return false;
    const uint32_t number = Be32(data + p);
    const unsigned char flags = data[p + 4];
    p += 5;
    // The top three bits hold the number of referred-to segments; 7 marks the long form, a 4-byte
    // field with a 29-bit count followed by one retention bit per segment and one more. A count of
    // 9 needs 10 bits, and (9 + 8) / 8 gives 2 bytes.
    uint32_t referred = data[p] >> 5;
    if (referred == 7) {
        if (length - p < 4)
            return false;
        referred = Be32(data + p) & 0x1fffffff;
        p += 4 + (referred + 8) / 8;
    } else {
        p += 1;
    }
    // The width of each reference depends on this segment's own number. Segment 3 with two
    // references has 2 * 1 + 1 + 4 = 7 more bytes: references, page number and data length.
    const size_t referredSize = number <= 256 ? 1 : number <= 65536 ? 2 : 4;
    const size_t rest = size_t(referred) * referredSize + ((flags & 0x40) ? 4 : 1) + 4;
    // The retention bytes may already have carried p past the end, so that is tested before
    // subtracting.
    if (p > length || length - p < rest)
        return false;
    p += rest;
    *type = flags & 0x3f;
    *dataLength = Be32(data + p - 4);
    *at = p;
    return true;
}

} // namespace

extern "C" int JBig2PageSize(const unsigned char* data, unsigned int length, unsigned int* width,
                             unsigned int* height)
{
    static const unsigned char kId[8] = {0x97, 0x4a, 0x42, 0x32, 0x0d, 0x0a, 0x1a, 0x0a};
    if (!data || !width || !height || length < 9 || memcmp(data, kId, 8) != 0)
        return JB_BAD_ARGUMENT;
    const bool sequential = data[8] & 1;
    // Bit 1 says the page count is unknown, and then its 4-byte field is absent: segments start at
    // byte 9 instead of 13.
    size_t at = 9 + ((data[8] & 2) ? 0 : 4);
    // A sequential file has each segment's data after its header; a
    // random-access one every header first (up to the end-of-file segment),
    // then the data of each in the same order.
    uint64_t before = 0;  // data of the random-access segments before the page's
    bool found = false;
    for (int segments = 0; segments < 65536 && at < length; ++segments) {
        uint32_t type = 0, dataLength = 0;
        if (!SegmentHeader(data, length, &at, &type, &dataLength))
            return JB_NO_PAGE;
        if (type == 48 && sequential) {
            if (dataLength < 8 || length - at < 8)
                return JB_NO_PAGE;
            *width = Be32(data + at);
            *height = Be32(data + at + 4);
            return JB_OK;
        }
        if (dataLength == 0xffffffffu)
            return JB_NO_PAGE;  // a length known only by decoding
        if (sequential) {
            if (length - at < dataLength)
                return JB_NO_PAGE;
            at += dataLength;
            continue;
        }
        if (type == 48)
            found = true;
        if (type == 51)
            break;
        // Adds up the data lying ahead of the page's own: after segments of 100 and 40 bytes, the
        // page information starts 140 bytes past the last header.
        if (!found)
            before += dataLength;
    }
    // The order matters: each test keeps the subtraction in the next from wrapping.
    if (sequential || !found || at > length || before > length - at || length - at - before < 8)
        return JB_NO_PAGE;
    *width = Be32(data + at + before);
    *height = Be32(data + at + before + 4);
    return JB_OK;
}

extern "C" int JBigMem2PngMem(const unsigned char* data, unsigned int length, unsigned char** png,
                              int* pngLen)
{
    if (!png || !pngLen)
        return JB_BAD_ARGUMENT;
    *png = nullptr;
    *pngLen = 0;
    if (!data || length == 0)
        return JB_BAD_ARGUMENT;
    // No C++ exception may cross the C interface, so running out of vector memory also becomes an
    // error code.
    try {
        std::vector<unsigned char> out;
        int result = Convert(data, length, out);
        if (result != JB_OK)
            return result;
        if (out.size() > 0x7fffffffu)
            return JB_TOO_LARGE;
        // Copied because the vector's memory goes away on return, and JBig2FreeData releases the
        // block with free.
        unsigned char* copy = static_cast<unsigned char*>(malloc(out.size()));
        if (!copy)
            return JB_TOO_LARGE;
        memcpy(copy, out.data(), out.size());
        *png = copy;
        *pngLen = static_cast<int>(out.size());
        return JB_OK;
    } catch (...) {
        return JB_DECODE_FAILED;
    }
}

extern "C" void JBig2FreeData(unsigned char* png)
{
    free(png);
}
