// Exported face of the image object: each call forwards to KXImagePrivate
// inside one exception firewall.
#include "KXImage.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>

#include "KXImagePrivate.h"

namespace {

// Runs the call and turns an exception into the failure value plus a text for GetLastError. A
// plain false from the call passes through unchanged, so the text is then whatever the inner
// operation set. The text is not cleared on success.
template <class R, class F>
R Guard(KXImagePrivate* p, R failure, F&& call) noexcept
{
    try {
        return call();
    } catch (const std::bad_alloc&) {
        p->m_strLastError = "Out of memory.";
    } catch (const std::exception& e) {
        // The text is copied because what() belongs to the exception object, which ends with the
        // handler.
        p->m_strLastError = e.what();
    } catch (...) {
        p->m_strLastError = "Unexpected failure.";
    }
    return failure;
}

}  // namespace

// The object owns its private part for its whole life, so the other members use m_pPrivate without
// a null test.
KXImage::KXImage() : m_pPrivate(new KXImagePrivate) {}

KXImage::~KXImage() { delete m_pPrivate; }

void KXImage::SetPixelLimit(unsigned long long pixels) { m_pPrivate->m_image.SetMaxPixels(pixels); }

unsigned long long KXImage::GetPixelLimit() const { return m_pPrivate->m_image.GetMaxPixels(); }

// Points into the stored string, so it holds only until the text next changes or the object is
// destroyed. Read it right after a failed call, as an older message can remain.
const char* KXImage::GetLastError() const { return m_pPrivate->m_strLastError.c_str(); }

bool KXImage::IsValid() const { return m_pPrivate->IsValid(); }

// Also false when there is no picture to free, without setting an error text.
bool KXImage::FreeImage()
{
    return Guard(m_pPrivate, false, [&] { return m_pPrivate->FreeImage(); });
}

bool KXImage::LoadImage(const char* path)
{
    return Guard(m_pPrivate, false, [&] { return m_pPrivate->LoadImage(path); });
}

// Takes no length: the size is worked out from the bitmap's own header, so the caller must supply
// a complete packed bitmap. A failed load drops the picture held before.
bool KXImage::LoadImage(unsigned char* dib)
{
    return Guard(m_pPrivate, false, [&] { return m_pPrivate->LoadImage(dib); });
}

bool KXImage::Decode(unsigned char* data, unsigned int size, unsigned int format)
{
    return Guard(m_pPrivate, false, [&] { return m_pPrivate->Decode(data, size, format); });
}

bool KXImage::CreateFromArray(unsigned char* pixels, unsigned int width, unsigned int height, unsigned int bitsPerPixel,
                              unsigned int bytesPerLine, bool flip)
{
    return Guard(m_pPrivate, false,
                 [&] { return m_pPrivate->CreateFromArray(pixels, width, height, bitsPerPixel, bytesPerLine, flip); });
}

bool KXImage::Create(unsigned int width, unsigned int height, unsigned int bitsPerPixel)
{
    return Guard(m_pPrivate, false, [&] { return m_pPrivate->Create(width, height, bitsPerPixel); });
}

bool KXImage::SaveImage(const char* path, unsigned int format)
{
    return Guard(m_pPrivate, false, [&] { return m_pPrivate->SaveImage(path, format); });
}

// On success the caller owns the buffer and returns it through FreeMemory, not delete[].
bool KXImage::Encode(unsigned char*& data, unsigned int& size, unsigned int format)
{
    return Guard(m_pPrivate, false, [&] { return m_pPrivate->Encode(data, size, format); });
}

void KXImage::FreeMemory(void* buffer) { CxImage::FreeMemory(buffer); }

// Gives top-down pixels without header or palette: RGB triples at 24 bits, one grey byte at 8,
// packed bits at 1. Other depths fail. The buffer is released with FreeMemory.
bool KXImage::GetImageArrary(unsigned char*& data, unsigned int& size)
{
    return Guard(m_pPrivate, false, [&] { return m_pPrivate->GetImageArrary(data, size); });
}

void* KXImage::GetDIB() const { return m_pPrivate->m_image.GetDIB(); }

unsigned int KXImage::GetSize() const { return m_pPrivate->m_image.GetSize(); }

unsigned char* KXImage::GetBits(unsigned int row) { return m_pPrivate->m_image.GetBits(row); }

unsigned int KXImage::GetWidth() const { return m_pPrivate->m_image.GetWidth(); }

unsigned int KXImage::GetHeight() const { return m_pPrivate->m_image.GetHeight(); }

unsigned int KXImage::GetEffWidth() const { return m_pPrivate->m_image.GetEffWidth(); }

unsigned int KXImage::GetNumColors() const { return m_pPrivate->m_image.GetNumColors(); }

unsigned short KXImage::GetBitDepth() const { return m_pPrivate->m_image.GetBpp(); }

// Reports 0 without a picture, instead of passing on whatever resolution the codec layer holds.
int KXImage::GetXDPI() const { return IsValid() ? m_pPrivate->m_image.GetXDPI() : 0; }

int KXImage::GetYDPI() const { return IsValid() ? m_pPrivate->m_image.GetYDPI() : 0; }

unsigned char KXImage::GetColorType() { return m_pPrivate->m_image.GetColorType(); }

unsigned int KXImage::GetImageFormat() { return IsValid() ? m_pPrivate->m_image.GetType() : 0; }

void KXImage::SetXDPI(int dpi) { m_pPrivate->m_image.SetXDPI(dpi); }

void KXImage::SetYDPI(int dpi) { m_pPrivate->m_image.SetYDPI(dpi); }

float KXImage::GetJpegQuality() const { return m_pPrivate->m_image.GetJpegQuality(); }

void KXImage::SetJpegQuality(float quality) { m_pPrivate->m_image.SetJpegQuality(quality); }

bool KXImage::Crop(int left, int top, int right, int bottom)
{
    return Guard(m_pPrivate, false, [&] { return m_pPrivate->Crop(left, top, right, bottom); });
}

// Takes top-down coordinates, with right and bottom outside the filled area: 0, 0, 10, 10 colours
// 100 pixels.
bool KXImage::Fill(int left, int top, int right, int bottom, unsigned int colour)
{
    return Guard(m_pPrivate, false, [&] { return m_pPrivate->Fill(left, top, right, bottom, colour); });
}

bool KXImage::Expand(int left, int top, int right, int bottom, unsigned int colour)
{
    return Guard(m_pPrivate, false, [&] { return m_pPrivate->Expand(left, top, right, bottom, colour); });
}

bool KXImage::Scale(int width, int height)
{
    return Guard(m_pPrivate, false, [&] { return m_pPrivate->Scale(width, height); });
}

bool KXImage::Rotate(float angle, unsigned int colour, bool keepSize)
{
    return Guard(m_pPrivate, false, [&] { return m_pPrivate->Rotate(angle, colour, keepSize); });
}

bool KXImage::Flip()
{
    return Guard(m_pPrivate, false, [&] { return m_pPrivate->Flip(); });
}

bool KXImage::Mirror()
{
    return Guard(m_pPrivate, false, [&] { return m_pPrivate->Mirror(); });
}

bool KXImage::Negative()
{
    return Guard(m_pPrivate, false, [&] { return m_pPrivate->Negative(); });
}

bool KXImage::GrayScale()
{
    return Guard(m_pPrivate, false, [&] { return m_pPrivate->GrayScale(); });
}

bool KXImage::UnsharpMask()
{
    return Guard(m_pPrivate, false, [&] { return m_pPrivate->UnsharpMask(); });
}

// Accepts 1, 8 or 24, and fails when the picture already has that depth.
bool KXImage::ChangeBpp(unsigned int bpp)
{
    return Guard(m_pPrivate, false, [&] { return m_pPrivate->ChangeBpp(bpp); });
}

bool KXImage::AdapThreshold()
{
    return Guard(m_pPrivate, false, [&] { return m_pPrivate->AdapThreshold(); });
}

// Replaces the picture by a 1-bit one. Pixels darker than level become black; level must be 1 to
// 254.
bool KXImage::Threshold(int level)
{
    return Guard(m_pPrivate, false, [&] { return m_pPrivate->Threshold(level); });
}

bool KXImage::SetTransColor(unsigned int colour, bool enable)
{
    return Guard(m_pPrivate, false, [&] { return m_pPrivate->SetTransColor(colour, enable); });
}

bool KXImage::AlphaCreate(unsigned char level)
{
    return Guard(m_pPrivate, false, [&] { return m_pPrivate->AlphaCreate(level); });
}

void KXImage::AlphaDelete() { m_pPrivate->AlphaDelete(); }

bool KXImage::AlphaSet(unsigned char level)
{
    return Guard(m_pPrivate, false, [&] { return m_pPrivate->AlphaSet(level); });
}

bool KXImage::MergeAlpha()
{
    return Guard(m_pPrivate, false, [&] { return m_pPrivate->MergeAlpha(); });
}

// A second name for MergeAlpha, which already brings the guard, so none is added here.
bool KXImage::AlphaMerge() { return MergeAlpha(); }

bool KXImage::Watermark(unsigned char* dib, int x, int y, int width, int height, unsigned char opacity, float angle,
                        bool transparent, unsigned int colour)
{
    // Capturing by reference is fine because Guard runs the lambda before this call returns.
    return Guard(m_pPrivate, false, [&] {
        return m_pPrivate->Watermark(dib, x, y, width, height, opacity, angle, transparent, colour);
    });
}

// Copies the text after the last dot, without the dot. The caller's buffer must be large enough,
// at worst strlen(path) bytes including the terminator. On false, out is untouched.
bool FindExtension(const char* path, char* out)
{
    if (!path || !out) return false;
    const size_t n = std::strlen(path);
    if (n < 2) return false;
    // The search starts at the second last character, so a trailing dot is not taken as an
    // extension. For "a.jpg", n is 5 and the dot is at 1, so 4 bytes are copied: "jpg" and the
    // terminator.
    for (size_t i = n - 1; i-- > 0;) {
        if (path[i] == '.') {
            std::memcpy(out, path + i + 1, n - i);  // with the terminator
            return true;
        }
    }
    return false;
}

// Edges are inclusive: a rectangle ending at 10 meets one starting at 10. A rectangle with left
// above right, or top above bottom, meets nothing.
bool IsRectIntersect(tagRECT* a, tagRECT* b)
{
    if (!a || !b) return false;
    return std::max(a->left, b->left) <= std::min(a->right, b->right) &&
           std::max(a->top, b->top) <= std::min(a->bottom, b->bottom);
}

// Moves each edge into bounds on its own, so bounds must be ordered. With bounds 0 to 99, edges -5
// and 120 become 0 and 99. A rectangle wholly outside collapses onto the nearest border instead of
// becoming empty.
void LimitInRect(tagRECT* r, tagRECT bounds)
{
    if (!r) return;
    const auto clamp = [](int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; };
    r->left = clamp(r->left, bounds.left, bounds.right);
    r->right = clamp(r->right, bounds.left, bounds.right);
    r->top = clamp(r->top, bounds.top, bounds.bottom);
    r->bottom = clamp(r->bottom, bounds.top, bounds.bottom);
}
