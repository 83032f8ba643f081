// Loading, encoding, geometry, depth and threshold of KXImage.
#include "KXImagePrivate.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "CxDibHeader.h"
#include "DIBArray.h"

RGBQUAD KXImagePrivate::ToRgbQuad(unsigned int c)
{
    // RGBQUAD starts with blue, while the packed colour has red in its lowest byte: 0x0000FF gives
    // red 255. The top byte is dropped.
    return RGBQUAD{static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c), 0};
}

// Returning false lets callers write "ok || TakeError()", which records the codec text only on
// failure.
bool KXImagePrivate::TakeError()
{
    m_strLastError = m_image.GetLastError();
    return false;
}

// Puts back a resolution that the caller read before an operation that may replace the picture.
void KXImagePrivate::KeepResolution(int xdpi, int ydpi)
{
    m_image.SetXDPI(xdpi);
    m_image.SetYDPI(ydpi);
}

bool KXImagePrivate::FreeImage()
{
    if (!IsValid()) return false;
    return m_image.Destroy();
}

bool KXImagePrivate::LoadImage(const char* path)
{
    if (!path || !*path) {
        m_strLastError = std::string("File Path:\"") + (path ? path : "") + "\" is invalid.";
        return false;
    }
    // A load that reports success still has to leave a valid picture, otherwise it counts as
    // failed.
    if (m_image.Load(path, CXIMAGE_FORMAT_UNKNOWN) && m_image.IsValid()) return true;
    TakeError();
    // Comes after TakeError so that the text is copied before the codec object is reset.
    // Destroying leaves no half-loaded picture behind.
    m_image.Destroy();
    return false;
}

bool KXImagePrivate::LoadImage(unsigned char* dib)
{
    // A null pointer takes the normal decoding path with size 0, so the failure is reported and
    // cleaned up in one place, and the header is never read.
    if (!dib) return Decode(dib, 0, CXIMAGE_FORMAT_BMP);
    const uint64_t size = CxPackedDibSize(dib, m_image.GetMaxPixels());
    if (size == 0) {
        // Decoding the header alone gives the precise reason.
        CxByteCursor c(dib, SIZE_MAX);  // the header states its own length
        CxDibHeader head;
        // A readable header that passes the check gives no reason here, and the general text below
        // is used.
        const char* reason = CxReadDibHeader(c, head) ? CxCheckDibHeader(head, m_image.GetMaxPixels()) : nullptr;
        m_strLastError = reason ? reason : "Invalid or truncated BMP header.";
        m_image.Destroy();
        return false;
    }
    return Decode(dib, static_cast<unsigned int>(size), CXIMAGE_FORMAT_BMP);
}

bool KXImagePrivate::Decode(unsigned char* data, unsigned int size, unsigned int format)
{
    if (m_image.Decode(data, size, format) && m_image.IsValid()) return true;
    TakeError();
    m_image.Destroy();
    return false;
}

// Failure also discards the previous picture, as in the load functions.
bool KXImagePrivate::CreateFromArray(unsigned char* pixels, unsigned int width, unsigned int height, unsigned int bpp,
                                     unsigned int bytesPerLine, bool flip)
{
    if (m_image.CreateFromArray(pixels, width, height, bpp, bytesPerLine, flip)) return true;
    TakeError();
    m_image.Destroy();
    return false;
}

bool KXImagePrivate::Create(unsigned int width, unsigned int height, unsigned int bpp)
{
    if (m_image.Create(width, height, bpp, CXIMAGE_FORMAT_BMP)) return true;
    TakeError();
    m_image.Destroy();
    return false;
}

bool KXImagePrivate::SaveImage(const char* path, unsigned int format)
{
    if (!IsValid()) return false;
    return m_image.Save(path, format) || TakeError();
}

bool KXImagePrivate::Encode(unsigned char*& data, unsigned int& size, unsigned int format)
{
    if (!IsValid()) return false;
    return m_image.Encode(data, size, format);
}

bool KXImagePrivate::GetImageArrary(unsigned char*& data, unsigned int& size)
{
    data = nullptr;
    size = 0;
    if (!IsValid()) return false;
    const uint64_t n = DIBTopDownArraySize(m_image.GetDIB());
    // The size is returned in 32 bits, so anything longer is refused before allocation.
    if (n == 0 || n > UINT32_MAX) return false;
    // Same heap as the encoded buffers, so FreeMemory releases both.
    data = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(n)));
    if (!data) {
        m_strLastError = "Out of memory.";
        return false;
    }
    DIBToTopDownArray(m_image.GetDIB(), data);
    size = static_cast<unsigned int>(n);
    return true;
}

bool KXImagePrivate::Crop(int left, int top, int right, int bottom)
{
    if (!IsValid()) return false;
    // Read before the crop, while the picture still has its original resolution, and written back
    // only on success.
    const int x = m_image.GetXDPI(), y = m_image.GetYDPI();
    if (!m_image.Crop(left, top, right, bottom)) return TakeError();
    KeepResolution(x, y);
    return true;
}

bool KXImagePrivate::Fill(int left, int top, int right, int bottom, unsigned int colour)
{
    if (!IsValid()) return false;
    // Points outside the picture are ignored; clamping gives the same result
    // without walking a huge rectangle.
    const int64_t w = m_image.GetWidth(), h = m_image.GetHeight();
    // The sums are done in 64 bits. The upper limits are exclusive, so a rectangle wholly outside
    // gives x0 >= x1 or y0 >= y1 and the loops do nothing; the result is still true. Rows are
    // turned round for the codec layer: with height 100, top row 0 is written as row 99.
    const int64_t x0 = std::max<int64_t>(0, left), x1 = std::min<int64_t>(w, right);
    const int64_t y0 = std::max<int64_t>(0, top), y1 = std::min<int64_t>(h, bottom);
    for (int64_t y = y0; y < y1; ++y)
        for (int64_t x = x0; x < x1; ++x)
            m_image.SetPixelColor(static_cast<int32_t>(x), static_cast<int32_t>(h - 1 - y), static_cast<uint32_t>(colour));
    return true;
}

bool KXImagePrivate::Expand(int left, int top, int right, int bottom, unsigned int colour)
{
    if (!IsValid()) return false;
    return m_image.Expand(left, top, right, bottom, ToRgbQuad(colour)) || TakeError();
}

bool KXImagePrivate::Scale(int width, int height)
{
    if (!IsValid()) return false;
    bool ok;
    // QIShrink is used only when both sides get smaller; growing or keeping either side goes to
    // Resample2. The cast makes a negative size very large, so it also takes the second path.
    if (static_cast<unsigned int>(height) < m_image.GetHeight() && static_cast<unsigned int>(width) < m_image.GetWidth())
        ok = m_image.QIShrink(width, height);
    else
        ok = m_image.Resample2(width, height, 2, 5);
    return ok || TakeError();
}

bool KXImagePrivate::Rotate(float angle, unsigned int colour, bool keepSize)
{
    if (!IsValid()) return false;
    const RGBQUAD fill = ToRgbQuad(colour);
    if (!m_image.Rotate2(angle, 2, 2, &fill, true, keepSize)) return TakeError();
    KeepResolution(m_image.GetXDPI(), m_image.GetYDPI());
    return true;
}

bool KXImagePrivate::Flip()
{
    if (!IsValid()) return false;
    return m_image.Flip(false, true) || TakeError();
}

bool KXImagePrivate::Mirror()
{
    if (!IsValid()) return false;
    return m_image.Mirror(false, true) || TakeError();
}

bool KXImagePrivate::Negative()
{
    if (!IsValid()) return false;
    return m_image.Negative() || TakeError();
}

bool KXImagePrivate::GrayScale()
{
    if (!IsValid()) return false;
    return m_image.GrayScale() || TakeError();
}

bool KXImagePrivate::UnsharpMask()
{
    if (!IsValid()) return false;
    return m_image.UnsharpMask(5.0f, 0.5f, 0) || TakeError();
}

bool KXImagePrivate::ChangeBpp(unsigned int bpp)
{
    if (!IsValid()) return false;
    const unsigned int current = m_image.GetBpp();
    // Refusing the current depth here means the 8-bit case below sees only depths under 8, which
    // are raised, or above 8, which are reduced.
    if (bpp == current) {
        m_strLastError = "Target BPP is the same as source BPP.";
        return false;
    }
    const int x = m_image.GetXDPI(), y = m_image.GetYDPI();
    bool ok;
    if (bpp == 8) ok = current <= 8 ? m_image.IncreaseBpp(8) : m_image.DecreaseBpp(8, true, nullptr, 0);
    else if (bpp == 24) ok = m_image.IncreaseBpp(24);
    else if (bpp == 1) ok = m_image.DecreaseBpp(1, true, nullptr, 0);
    else {
        m_strLastError = "Target BPP not support.";
        return false;
    }
    if (!ok) return false;
    // Conversion can change the stored resolution, so the values saved above are put back.
    KeepResolution(x, y);
    return true;
}

bool KXImagePrivate::AdapThreshold()
{
    if (!IsValid()) return false;
    const int x = m_image.GetXDPI(), y = m_image.GetYDPI();
    if (!m_image.AdaptiveThreshold(0, 64, nullptr, 0, 0.5f)) return TakeError();
    KeepResolution(x, y);
    return true;
}

// Works through a separate 1-bit bitmap: Binarization builds it from the current picture, and
// LoadImage then decodes it in place of that picture.
bool KXImagePrivate::Threshold(int level)
{
    if (!IsValid()) return false;
    if (m_image.GetBpp() == 1) {
        m_strLastError = "This image was already been Binarized.";
        return false;
    }
    // Both ends are excluded: level 0 would make nothing black, and 255 is refused as well.
    if (level < 1 || level > 254) {
        m_strLastError = "Threshold must between 0 and 255.";
        return false;
    }
    unsigned char* dib = Binarization(static_cast<unsigned char*>(m_image.GetDIB()), level);
    if (!dib) {
        m_strLastError = "Threshold Failed.";
        return false;
    }
    const bool ok = LoadImage(dib);
    // Needed whether or not the load worked, since the bitmap belongs to this method.
    FreeDIBHandle(dib);
    return ok;
}

unsigned char* KXImagePrivate::Binarization(unsigned char* dib, int level)
{
    // A 1-bit intensity plane holds flags rather than greys, so a level would mean nothing. A
    // refused bitmap reports 0 bits, passes this test and is caught by the null plane below.
    if (GetDIBBitCount(dib) == 1) return nullptr;
    const int w = GetDIBWidth(dib), h = GetDIBHeight(dib);
    const int xdpi = GetDIBXDpi(dib), ydpi = GetDIBYDpi(dib);
    unsigned char* plane = GetArrayI_OA(dib);
    if (!plane) return nullptr;
    const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
    // The plane is reused for the result. With level 128, grey 127 becomes 1 and grey 128 becomes
    // 0; palette entry 1 is black in the new bitmap.
    for (size_t i = 0; i < n; ++i) plane[i] = plane[i] < level ? 1 : 0;
    void* out = GetNewDIBByRGBI_OA(h, w, xdpi, ydpi, nullptr, nullptr, nullptr, plane, 1);
    FreeRGBI(plane);
    return static_cast<unsigned char*>(out);
}

// Starts halfway between the darkest and brightest grey, then repeatedly moves to the middle of
// the mean greys on both sides until it settles. The plane must hold width * rows bytes without
// padding.
int KXImagePrivate::GetThreshold(unsigned char* grey, int width, int rows)
{
    if (!grey) return 0;
    if (rows <= 0) return 127;
    uint64_t hist[256] = {};
    const uint64_t n = static_cast<uint64_t>(rows) * static_cast<uint64_t>(std::max(width, 0));
    for (uint64_t i = 0; i < n; ++i) ++hist[grey[i]];
    // These start values make an empty plane work: with no pixels counted, t is 127 and the first
    // test in the loop ends it.
    int lo = 255, hi = 0;
    for (int v = 0; v < 256; ++v)
        if (hist[v]) lo = std::min(lo, v), hi = std::max(hi, v);
    // An all-white plane therefore gives 254 rather than 255, which Threshold still accepts.
    hi = std::min(hi, 254);
    int t = (lo + hi) / 2;
    if (t == 0) return 0;
    for (int round = 1; round <= 50; ++round) {
        if (t <= lo) break;
        uint64_t c1 = 0, s1 = 0, c2 = 0, s2 = 0;
        // The lower group is lo up to t - 1, the upper one t + 1 up to hi - 1; t and hi count in
        // neither. The breaks around them keep the last t and prevent division by an empty group.
        for (int v = lo; v < t; ++v) c1 += hist[v], s1 += hist[v] * static_cast<uint64_t>(v);
        if (c1 == 0) break;
        if (t + 1 >= hi) break;
        for (int v = t + 1; v < hi; ++v) c2 += hist[v], s2 += hist[v] * static_cast<uint64_t>(v);
        if (c2 == 0) break;
        // Greys 10, 10, 100, 200, 210 start at t = 110. The means are 120 / 3 = 40 and 200, so t
        // becomes 120; the next round gives 120 again and stops.
        const int next = static_cast<int>((s1 / c1 + s2 / c2) / 2);
        // The round limit ends the search if t keeps switching between values.
        if (next == t || round == 50) break;
        t = next;
    }
    return t;
}
