/*
 * Turns PNG bytes in memory into a CxImage and back by way of libpng. Decoding has two stages that
 * share a PngReadState: ReadPixels unpacks the whole picture into a buffer, then BuildImage
 * creates the CxImage and copies pixels, palette, alpha and resolution into it. Encoding picks a
 * colour type in WritePng, lays out the rows with BuildRows and appends the file to the caller's
 * vector. libpng errors leave by longjmp to the setjmp in DecodeWith or EncodeWith, so the pixel
 * and row buffers belong to objects created before that setjmp.
 */
#include "CxPngCodec.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <new>
#include <string>

#include "CxImage.h"

namespace {

// Lives in Decode, outside the frames a longjmp abandons, so its vectors are still freed and the
// error text can still be read after the jump.
struct PngReadState {
    const uint8_t* data = nullptr;
    size_t left = 0;
    std::string error;
    std::vector<uint8_t> pixels;
    std::vector<png_bytep> rows;
    int sourceDepth = 8;  // bit depth before the transformations
};

// libpng requires that an error handler does not return. The text is stored before the jump so
// that the setjmp branch can put it into its Fail message.
void OnError(png_structp png, png_const_charp msg)
{
    auto* message = static_cast<std::string*>(png_get_error_ptr(png));
    if (message) *message = msg ? msg : "PNG error";
    png_longjmp(png, 1);
}

// Benign warnings (colour profiles, unknown chunks) do not refuse a picture;
// damage is caught by the CRC checks and the reader.
void OnWarning(png_structp, png_const_charp) {}

void ReadFromMemory(png_structp png, png_bytep out, png_size_t n)
{
    auto* st = static_cast<PngReadState*>(png_get_io_ptr(png));
    // png_error does not return, so the copy below cannot read past the input: with 3 bytes left,
    // a request for 4 ends the decode.
    if (n > st->left) png_error(png, "Truncated PNG data.");
    std::memcpy(out, st->data, n);
    st->data += n;
    st->left -= n;
}

// Fills st->pixels with the whole picture in the layout libpng was told to give.
// Returns false when the size limit refuses it (before pixel memory is allocated).
bool ReadPixels(png_structp png, png_infop info, PngReadState* st, CxImage& image)
{
    png_read_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    if (!image.SizeAllowed(w, h)) return image.Fail("Picture too large.");
    const int colorType = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    // Kept now because png_read_update_info makes libpng report the transformed depth: a 2-bit
    // palette picture would say 8 afterwards.
    st->sourceDepth = depth;
    if (depth == 16) png_set_strip_16(png);
    // Grey and RGB files name one transparent colour, which libpng expands to an alpha channel; a
    // palette's tRNS stays a table that BuildImage applies by index.
    if (colorType != PNG_COLOR_TYPE_PALETTE && png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    // Gives one index or grey level per byte, so BuildImage needs no bit unpacking.
    if (depth < 8) png_set_packing(png);
    if (colorType & PNG_COLOR_MASK_COLOR) png_set_bgr(png);
    png_set_interlace_handling(png);
    // Has to follow the transformations above: it recomputes the row length used below and the
    // colour type BuildImage reads.
    png_read_update_info(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    if (rowBytes > static_cast<size_t>(w) * 4) return image.Fail("Unexpected PNG row length.");
    st->pixels.assign(rowBytes * h, 0);
    st->rows.resize(h);
    for (png_uint_32 y = 0; y < h; ++y) st->rows[y] = st->pixels.data() + rowBytes * y;
    png_read_image(png, st->rows.data());
    // Reads on to the end chunk, so a file cut off after its pixels still fails.
    png_read_end(png, nullptr);
    return true;
}

// Takes the colour type after the transformations but the depth before them. A 2-bit picture goes
// to 4 bpp; grey with alpha takes 8 bpp, as its levels are whole bytes by then.
uint32_t DibDepthFor(int colorType, int depth)
{
    if (colorType == PNG_COLOR_TYPE_RGB || colorType == PNG_COLOR_TYPE_RGB_ALPHA) return 24;
    if (colorType == PNG_COLOR_TYPE_GRAY_ALPHA) return 8;
    return depth == 1 ? 1 : depth <= 4 ? 4 : 8;
}

// Needs the rows ReadPixels left in st and the info it updated. 8-bit grey sets no palette here
// and relies on the one Create provides.
bool BuildImage(png_structp png, png_infop info, PngReadState& st, CxImage& image)
{
    const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    const int colorType = png_get_color_type(png, info);  // after the transformations
    const int srcDepth = st.sourceDepth > 8 ? 8 : st.sourceDepth;
    const int channels = png_get_channels(png, info);
    const uint32_t bpp = DibDepthFor(colorType, srcDepth);
    if (!image.Create(w, h, bpp, CXIMAGE_FORMAT_PNG)) return false;

    std::vector<uint8_t> trnsAlpha;
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        png_colorp pal = nullptr;
        int n = 0;
        if (png_get_PLTE(png, info, &pal, &n) == 0) n = 0;
        for (int i = 0; i < static_cast<int>(image.GetNumColors()); ++i) {
            // PLTE may hold fewer colours than the DIB palette; the entries past it become black.
            const png_color c = i < n ? pal[i] : png_color{0, 0, 0};
            image.SetPaletteColor(static_cast<uint8_t>(i), RGBQUAD{c.blue, c.green, c.red, 0});
        }
        png_bytep trans = nullptr;
        int nt = 0;
        if (png_get_tRNS(png, info, &trans, &nt, nullptr) && nt > 0) trnsAlpha.assign(trans, trans + nt);
    } else if (colorType == PNG_COLOR_TYPE_GRAY && bpp < 8) {
        const int levels = 1 << srcDepth;
        for (uint32_t i = 0; i < image.GetNumColors(); ++i) {
            // Spreads the levels over 0 to 255: a 2-bit source has 4 levels, giving 0, 85, 170 and
            // 255, while entries 4 to 15 of the 4 bpp palette are black and no pixel refers to
            // them.
            const uint8_t v = i < static_cast<uint32_t>(levels) ? static_cast<uint8_t>(i * 255 / (levels - 1)) : 0;
            image.SetPaletteColor(static_cast<uint8_t>(i), RGBQUAD{v, v, v, 0});
        }
    }
    const bool hasAlpha = (colorType & PNG_COLOR_MASK_ALPHA) || !trnsAlpha.empty();
    if (hasAlpha && !image.AlphaCreate()) return false;

    for (png_uint_32 y = 0; y < h; ++y) {
        const uint8_t* src = st.rows[y];
        // PNG has the top row first, the DIB the bottom row: with h = 7, y = 0 goes to row 6.
        const int32_t row = static_cast<int32_t>(h - 1 - y);
        uint8_t* alpha = hasAlpha ? image.AlphaGetPointer(0, row) : nullptr;
        if (bpp == 24) {
            uint8_t* dst = image.GetBits(static_cast<uint32_t>(row));
            for (png_uint_32 x = 0; x < w; ++x) {
                // png_set_bgr has already put the bytes in DIB order, so three of them copy
                // straight over; a fourth is alpha.
                std::memcpy(dst + 3 * x, src + channels * x, 3);
                if (channels == 4) alpha[x] = src[4 * x + 3];
            }
            continue;
        }
        for (png_uint_32 x = 0; x < w; ++x) {
            const uint8_t index = src[channels * x];
            image.SetPixelIndex(static_cast<int32_t>(x), row, index);
            // Two channels mean grey with its own alpha. Otherwise the index looks up the tRNS
            // table, and one past its end is opaque: with 3 entries, index 3 gets 255.
            if (channels == 2) alpha[x] = src[2 * x + 1];
            else if (alpha) alpha[x] = index < trnsAlpha.size() ? trnsAlpha[index] : 255;
        }
    }
    png_uint_32 xppm = 0, yppm = 0;
    int unit = 0;
    // Without the metre unit, pHYs gives only an aspect ratio, so such a file gets the default
    // just like one that has no pHYs.
    if (png_get_pHYs(png, info, &xppm, &yppm, &unit) && unit == PNG_RESOLUTION_METER) {
        image.SetXDPI(CxPpmToDpi(static_cast<int32_t>(xppm > INT32_MAX ? 0 : xppm)));
        image.SetYDPI(CxPpmToDpi(static_cast<int32_t>(yppm > INT32_MAX ? 0 : yppm)));
    } else {
        image.SetXDPI(kCxDefaultDpi);
        image.SetYDPI(kCxDefaultDpi);
    }
    return true;
}

struct PngWriteState {
    std::vector<uint8_t>* out = nullptr;
};

void WriteToMemory(png_structp png, png_bytep data, png_size_t n)
{
    auto* st = static_cast<PngWriteState*>(png_get_io_ptr(png));
    try {
        st->out->insert(st->out->end(), data, data + n);
    } catch (const std::bad_alloc&) {
        png_error(png, "Out of memory.");
    }
}

void FlushNothing(png_structp) {}

// Rows of the picture as PNG expects them, top row first.
void BuildRows(CxImage& image, int colorType, std::vector<uint8_t>& buf, std::vector<png_bytep>& rows)
{
    const uint32_t w = image.GetWidth(), h = image.GetHeight();
    // Palette rows are copied whole with their DIB padding; libpng reads just the bytes that width
    // and depth call for.
    const size_t rowBytes = colorType == PNG_COLOR_TYPE_PALETTE ? image.GetEffWidth()
                            : colorType == PNG_COLOR_TYPE_RGB   ? static_cast<size_t>(w) * 3
                                                                : static_cast<size_t>(w) * 4;
    buf.assign(rowBytes * h, 0);
    rows.resize(h);
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t* dst = buf.data() + rowBytes * y;
        rows[y] = dst;
        const int32_t row = static_cast<int32_t>(h - 1 - y);
        if (colorType == PNG_COLOR_TYPE_PALETTE) {
            std::memcpy(dst, image.GetBits(static_cast<uint32_t>(row)), rowBytes);
            continue;
        }
        for (uint32_t x = 0; x < w; ++x) {
            const RGBQUAD c = image.GetPixelColor(static_cast<int32_t>(x), row, true);
            uint8_t* p = dst + (colorType == PNG_COLOR_TYPE_RGB ? 3 : 4) * x;
            p[0] = c.rgbBlue;
            p[1] = c.rgbGreen;
            p[2] = c.rgbRed;
            if (colorType == PNG_COLOR_TYPE_RGB_ALPHA) p[3] = c.rgbReserved;
        }
    }
}

bool WritePng(png_structp png, png_infop info, CxImage& image, std::vector<uint8_t>& buf,
              std::vector<png_bytep>& rows)
{
    // PNG palette pixels have no alpha of their own, so a picture of 8 bpp or less with an alpha
    // channel is written as RGBA and decodes as 24 bpp.
    const bool palette = image.GetBpp() <= 8 && !image.AlphaIsValid();
    const int colorType = palette ? PNG_COLOR_TYPE_PALETTE
                          : image.AlphaIsValid() ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
    png_set_IHDR(png, info, image.GetWidth(), image.GetHeight(), palette ? image.GetBpp() : 8, colorType,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (palette) {
        png_color pal[256];
        for (uint32_t i = 0; i < image.GetNumColors(); ++i) {
            const RGBQUAD c = image.GetPaletteColor(static_cast<uint8_t>(i));
            pal[i] = png_color{c.rgbRed, c.rgbGreen, c.rgbBlue};
        }
        png_set_PLTE(png, info, pal, static_cast<int>(image.GetNumColors()));
        const int ti = image.GetTransIndex();
        if (ti >= 0 && ti < static_cast<int>(image.GetNumColors())) {
            png_byte trans[256];
            // The table must reach up to the transparent index, and entries after its end count as
            // opaque: ti = 5 writes five times 255, then 0.
            std::memset(trans, 255, sizeof trans);
            trans[ti] = 0;
            png_set_tRNS(png, info, trans, ti + 1, nullptr);
        }
    } else if (colorType == PNG_COLOR_TYPE_RGB && image.IsTransparent()) {
        const RGBQUAD t = image.GetTransColor();
        png_color_16 c{};
        c.red = t.rgbRed;
        c.green = t.rgbGreen;
        c.blue = t.rgbBlue;
        png_set_tRNS(png, info, nullptr, 0, &c);
    }
    png_set_pHYs(png, info, static_cast<png_uint_32>(CxDpiToPpm(image.GetXDPI())),
                 static_cast<png_uint_32>(CxDpiToPpm(image.GetYDPI())), PNG_RESOLUTION_METER);
    png_write_info(png, info);
    // BuildRows delivers colour rows as blue, green, red; palette rows hold indexes, with nothing
    // to swap.
    if (!palette) png_set_bgr(png);
    BuildRows(image, colorType, buf, rows);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

namespace {

// Destroys the libpng structures on every way out, a thrown exception included.
struct PngReadStructs {
    png_structp png = nullptr;
    png_infop info = nullptr;
    // libpng's destroy functions return at once on a null png, so a failed creation needs no check
    // here.
    ~PngReadStructs() { png_destroy_read_struct(&png, &info, nullptr); }
};

struct PngWriteStructs {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngWriteStructs() { png_destroy_write_struct(&png, &info); }
};

bool DecodeWith(CxImage& image, PngReadState& st)
{
    PngReadStructs s;
    s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &st.error, OnError, OnWarning);
    s.info = s.png ? png_create_info_struct(s.png) : nullptr;
    if (!s.info) return image.Fail("Out of memory.");
    // setjmp returns 0 when called directly and nonzero when OnError jumps back. s is filled
    // before it, so its destructor still finds the right pointers after a jump.
    if (setjmp(png_jmpbuf(s.png)) != 0) return image.Fail(("PNG decode error: " + st.error).c_str());
    png_set_read_fn(s.png, &st, ReadFromMemory);
    png_set_user_limits(s.png, kCxMaxDimension, kCxMaxDimension);
    // A bad checksum ends the decode in ancillary chunks too, where libpng by default would only
    // warn and drop the chunk.
    png_set_crc_action(s.png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
    return ReadPixels(s.png, s.info, &st, image) && BuildImage(s.png, s.info, st, image);
}

bool EncodeWith(CxImage& image, PngWriteState& st, std::string& error)
{
    std::vector<uint8_t> buf;
    std::vector<png_bytep> rows;
    PngWriteStructs s;
    s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, OnError, nullptr);
    s.info = s.png ? png_create_info_struct(s.png) : nullptr;
    if (!s.info) return image.Fail("Out of memory.");
    if (setjmp(png_jmpbuf(s.png)) != 0) return image.Fail(("PNG encode error: " + error).c_str());
    png_set_write_fn(s.png, &st, WriteToMemory, FlushNothing);
    return WritePng(s.png, s.info, image, buf, rows);
}

}  // namespace

bool CxPngCodec::Decode(CxImage& image, const uint8_t* data, size_t size)
{
    // Only peeks at the signature: st still starts at the first byte, because libpng reads the
    // signature itself.
    if (!data || size < 8 || png_sig_cmp(data, 0, 8) != 0) return image.Fail("Not a PNG picture.");
    PngReadState st;
    st.data = data;
    st.left = size;
    try {
        return DecodeWith(image, st);
    } catch (const std::bad_alloc&) {
        return image.Fail("Out of memory.");
    }
}

// Discards what out held before; out is a complete PNG only when the result is true.
bool CxPngCodec::Encode(CxImage& image, std::vector<uint8_t>& out)
{
    if (!image.IsValid()) return image.Fail("No picture.");
    out.clear();
    std::string error;
    PngWriteState st{&out};
    try {
        return EncodeWith(image, st, error);
    } catch (const std::bad_alloc&) {
        out.clear();
        return image.Fail("Out of memory.");
    }
}
