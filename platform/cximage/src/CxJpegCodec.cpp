/*
 * Converts between JPEG data in memory and CxImage pixels through libjpeg. Decoding and encoding
 * are each split in two: an outer function owns the libjpeg structure, the error state and the
 * line buffer, and an inner one makes the calls that set up and move the scanlines. A libjpeg
 * error jumps from inside the library back to the outer function, which reports it through
 * CxImage::Fail. Such a jump runs no destructors on its way, so the inner functions must not own
 * objects that need one; that is why the line buffer is passed in to them.
 */
#include "CxJpegCodec.h"

#include <cstdio>  // jpeglib.h needs FILE
#include <jpeglib.h>
#include <jerror.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "CxImage.h"

namespace {

// 512 MiB, or 536,870,912 bytes, given to libjpeg's memory manager as its limit when decoding.
constexpr long kMaxCodecMemory = 512L << 20;

struct JpegError {
    // Must stay the first member: libjpeg knows only this part, and OnErrorExit casts its address
    // back to the whole JpegError.
    jpeg_error_mgr mgr;
    jmp_buf jump;
    char text[JMSG_LENGTH_MAX];
};

// libjpeg requires that error_exit does not return. The text is formatted before the jump, while
// the details of the error are still at hand in cinfo.
void OnErrorExit(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->text);
    longjmp(err->jump, 1);
}

// Corrupt or truncated data only raises warnings in libjpeg; a damaged picture
// is refused. Stray bytes between segments (common from scanners) leave the
// picture whole and are accepted.
void OnMessage(j_common_ptr cinfo, int level)
{
    // Warnings arrive with level -1; trace messages at 0 and above are dropped.
    if (level < 0 && cinfo->err->msg_code != JWRN_EXTRANEOUS_DATA) OnErrorExit(cinfo);
}

// Unit 1 is dots per inch and unit 2 dots per centimetre, so 118 per centimetre becomes 299.72 and
// rounds to 300. Other units give only an aspect ratio, and like a density of 0 they yield the
// default.
int32_t DensityToDpi(uint8_t unit, uint16_t density)
{
    if (density == 0) return kCxDefaultDpi;
    if (unit == 1) return density;
    if (unit == 2) return static_cast<int32_t>(density * 2.54 + 0.5);
    return kCxDefaultDpi;
}

// Needs a started decompressor and an image already created with the output size and the matching
// depth.
bool ReadScanlines(jpeg_decompress_struct* cinfo, CxImage& image, std::vector<uint8_t>& line)
{
    const uint32_t w = cinfo->output_width, h = cinfo->output_height;
    const int comps = cinfo->output_components;
    line.resize(static_cast<size_t>(w) * comps);
    const bool cmyk = cinfo->out_color_space == JCS_CMYK;
    // Adobe writes CMYK inverted, with 255 meaning no ink. Plain CMYK is turned into that form
    // below, so a single formula serves both.
    const bool inverted = cmyk && cinfo->saw_Adobe_marker;
    while (cinfo->output_scanline < h) {
        JSAMPROW rowPtr = line.data();
        const uint32_t y = cinfo->output_scanline;
        if (jpeg_read_scanlines(cinfo, &rowPtr, 1) != 1) return image.Fail("Truncated JPEG data.");
        // JPEG delivers the top row first, while the image stores the bottom row first.
        uint8_t* dst = image.GetBits(h - 1 - y);
        if (!cmyk) {
            std::memcpy(dst, line.data(), static_cast<size_t>(w) * comps);
            continue;
        }
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t* p = line.data() + 4 * x;
            int c = p[0], m = p[1], ye = p[2], k = p[3];
            if (!inverted) { c = 255 - c; m = 255 - m; ye = 255 - ye; k = 255 - k; }
            // With 255 as no ink, each colour is its inverted ink scaled by the inverted black.
            // Plain full cyan (255, 0, 0, 0) becomes (0, 255, 255, 255), which gives blue 255,
            // green 255 and red 0.
            dst[3 * x + 0] = static_cast<uint8_t>(ye * k / 255);
            dst[3 * x + 1] = static_cast<uint8_t>(m * k / 255);
            dst[3 * x + 2] = static_cast<uint8_t>(c * k / 255);
        }
    }
    return true;
}

bool DecodeInto(jpeg_decompress_struct* cinfo, CxImage& image, std::vector<uint8_t>& line)
{
    jpeg_read_header(cinfo, TRUE);
    // Checked straight after the header, before jpeg_start_decompress and Create allocate memory
    // for the claimed size.
    if (!image.SizeAllowed(cinfo->image_width, cinfo->image_height)) return image.Fail("Picture too large.");
    const bool grey = cinfo->jpeg_color_space == JCS_GRAYSCALE;
    const bool cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
    // libjpeg turns YCCK into CMYK but neither of them into RGB, so ReadScanlines does that last
    // step. JCS_EXT_BGR, a libjpeg-turbo extension, matches the image's byte order and allows a
    // plain copy.
    cinfo->out_color_space = grey ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_EXT_BGR;
    jpeg_start_decompress(cinfo);
    if (!image.Create(cinfo->output_width, cinfo->output_height, grey ? 8 : 24, CXIMAGE_FORMAT_JPG)) return false;
    if (!ReadScanlines(cinfo, image, line)) return false;
    jpeg_finish_decompress(cinfo);
    image.SetXDPI(DensityToDpi(cinfo->density_unit, cinfo->X_density));
    image.SetYDPI(DensityToDpi(cinfo->density_unit, cinfo->Y_density));
    return true;
}

bool EncodeFrom(jpeg_compress_struct* cinfo, CxImage& image, std::vector<uint8_t>& line)
{
    // Only 8-bit grey pictures are written with one component; their index bytes then serve
    // directly as brightness samples.
    const bool grey = image.GetBpp() == 8 && image.IsGrayScale();
    cinfo->image_width = image.GetWidth();
    cinfo->image_height = image.GetHeight();
    cinfo->input_components = grey ? 1 : 3;
    cinfo->in_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
    // Needs in_color_space to be set already, and resets quality and density, so those must follow
    // it.
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, static_cast<int>(image.GetJpegQuality() + 0.5f), TRUE);
    cinfo->write_JFIF_header = TRUE;
    cinfo->density_unit = 1;
    // The JFIF density field has 16 bits, so larger values are capped instead of wrapping around.
    cinfo->X_density = static_cast<UINT16>(image.GetXDPI() > 65535 ? 65535 : image.GetXDPI());
    cinfo->Y_density = static_cast<UINT16>(image.GetYDPI() > 65535 ? 65535 : image.GetYDPI());
    jpeg_start_compress(cinfo, TRUE);
    const uint32_t w = image.GetWidth(), h = image.GetHeight();
    line.resize(static_cast<size_t>(w) * 3);
    while (cinfo->next_scanline < h) {
        const uint32_t row = h - 1 - cinfo->next_scanline;
        JSAMPROW rowPtr = image.GetBits(row);
        // Grey and 24-bit rows are handed to libjpeg straight from the image; other depths are
        // first expanded through the palette into the line buffer. Alpha is not written.
        if (!grey && image.GetBpp() != 24) {
            for (uint32_t x = 0; x < w; ++x) {
                const RGBQUAD c = image.GetPixelColor(static_cast<int32_t>(x), static_cast<int32_t>(row), false);
                line[3 * x] = c.rgbBlue;
                line[3 * x + 1] = c.rgbGreen;
                line[3 * x + 2] = c.rgbRed;
            }
            rowPtr = line.data();
        }
        jpeg_write_scanlines(cinfo, &rowPtr, 1);
    }
    jpeg_finish_compress(cinfo);
    return true;
}

// Destroys the libjpeg structures on every way out, a thrown exception
// included (libjpeg keeps its image memory until then).
struct JpegDecompressor {
    jpeg_decompress_struct cinfo{};
    // Stays false until jpeg_create_decompress has returned, so the destructor leaves a structure
    // alone that was never set up.
    bool created = false;
    ~JpegDecompressor()
    {
        if (created) jpeg_destroy_decompress(&cinfo);
    }
};

struct JpegCompressor {
    jpeg_compress_struct cinfo{};
    bool created = false;
    // Starts as null so that jpeg_mem_dest allocates the buffer itself. It comes from malloc and
    // jpeg_destroy_compress does not release it, hence the std::free.
    unsigned char* mem = nullptr;
    unsigned long memSize = 0;
    ~JpegCompressor()
    {
        if (created) jpeg_destroy_compress(&cinfo);
        std::free(mem);
    }
};

bool DecodeWith(CxImage& image, const uint8_t* data, size_t size)
{
    JpegDecompressor d;
    JpegError err;
    std::vector<uint8_t> line;
    // jpeg_std_error fills in all handlers, so the replacements must come after it, and both must
    // be in place before the first libjpeg call that can fail.
    d.cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = OnErrorExit;
    err.mgr.emit_message = OnMessage;
    if (setjmp(err.jump) != 0) return image.Fail((std::string("JPEG decode error: ") + err.text).c_str());
    jpeg_create_decompress(&d.cinfo);
    d.created = true;
    // Possible only after jpeg_create_decompress, which sets up the memory manager.
    d.cinfo.mem->max_memory_to_use = kMaxCodecMemory;
    jpeg_mem_src(&d.cinfo, data, static_cast<unsigned long>(size));
    return DecodeInto(&d.cinfo, image, line);
}

bool EncodeWith(CxImage& image, std::vector<uint8_t>& out)
{
    JpegCompressor c;
    JpegError err;
    std::vector<uint8_t> line;
    c.cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = OnErrorExit;
    if (setjmp(err.jump) != 0) return image.Fail((std::string("JPEG encode error: ") + err.text).c_str());
    jpeg_create_compress(&c.cinfo);
    c.created = true;
    jpeg_mem_dest(&c.cinfo, &c.mem, &c.memSize);
    if (!EncodeFrom(&c.cinfo, image, line)) return false;
    // The pointer and size are final only once jpeg_finish_compress has run inside EncodeFrom,
    // since the buffer may move as it grows.
    out.assign(c.mem, c.mem + c.memSize);
    return true;
}

}  // namespace

bool CxJpegCodec::Decode(CxImage& image, const uint8_t* data, size_t size)
{
    if (!data || size < 3 || data[0] != 0xFF || data[1] != 0xD8) return image.Fail("Not a JPEG picture.");
    // The vectors can throw bad_alloc; it unwinds through DecodeWith, whose destructor releases
    // the libjpeg memory, and becomes an ordinary failure here.
    try {
        return DecodeWith(image, data, size);
    } catch (const std::bad_alloc&) {
        return image.Fail("Out of memory.");
    }
}

bool CxJpegCodec::Encode(CxImage& image, std::vector<uint8_t>& out)
{
    if (!image.IsValid()) return image.Fail("No picture.");
    try {
        return EncodeWith(image, out);
    } catch (const std::bad_alloc&) {
        out.clear();
        return image.Fail("Out of memory.");
    }
}
