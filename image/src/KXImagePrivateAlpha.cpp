// Transparency, alpha compositing and watermarks of KXImage.
#include <algorithm>
#include <cmath>

#include "KXImage.h"
#include "KXImagePrivate.h"

// Gives a picture a transparent colour or an alpha plane, flattens it onto white, and draws one
// picture over another. MergeAlpha and Watermark both end in ImageMix, which takes an opacity per
// pixel from SourceAlpha and hands partial ones to Blend. Several refusals leave their reason in
// m_strLastError. Rectangles count rows from the top while pixel access counts them from the
// bottom, so ImageMix flips y for source and target alike.
bool KXImagePrivate::SetTransColor(unsigned int colour, bool enable)
{
    if (!IsValid()) return false;
    if (m_image.GetBpp() == 32) {
        m_strLastError = "The Image Has Alpha channel.";
        return false;
    }
    if (!enable) {
        m_image.SetTransIndex(-1);
        return true;
    }
    const RGBQUAD c = ToRgbQuad(colour);
    if (m_image.GetBpp() == 24) {
        m_image.SetTransColor(c);
        // For 24 bits the key is the colour itself; index 0 merely switches it on, as -1 switches
        // it off.
        m_image.SetTransIndex(0);
        return true;
    }
    for (uint32_t i = 0; i < m_image.GetNumColors(); ++i) {
        const RGBQUAD p = m_image.GetPaletteColor(static_cast<uint8_t>(i));
        if (p.rgbBlue == c.rgbBlue && p.rgbGreen == c.rgbGreen && p.rgbRed == c.rgbRed) {
            // The search stops at the first match, so of two equal palette entries, say 3 and 7,
            // index 3 is recorded.
            m_image.SetTransIndex(static_cast<int32_t>(i));
            return true;
        }
    }
    m_strLastError = "The Color To Transparent not Found.";
    return false;
}

bool KXImagePrivate::AlphaCreate(unsigned char level)
{
    if (!IsValid()) return false;
    const bool ok = m_image.AlphaCreate();
    if (ok && level != 255) m_image.AlphaSet(level);
    return ok;
}

void KXImagePrivate::AlphaDelete()
{
    m_image.AlphaDelete();
    // A colour key counts as transparency too, so it has to go with the plane.
    m_image.SetTransIndex(-1);
}

bool KXImagePrivate::AlphaSet(unsigned char level)
{
    if (!IsValid()) return false;
    if (!m_image.AlphaIsValid()) {
        m_strLastError = "the image has not alpha channel.";
        return false;
    }
    m_image.AlphaSet(level);
    return true;
}

bool KXImagePrivate::MergeAlpha()
{
    if (!IsValid()) return false;
    // Nothing to merge counts as success and leaves the picture and its depth untouched; past this
    // point the result is 24-bit.
    if (!m_image.AlphaIsValid() && !m_image.IsTransparent() && !m_image.AlphaPaletteIsValid()) return true;
    const uint32_t w = m_image.GetWidth(), h = m_image.GetHeight();
    CxImage canvas;
    if (!canvas.Create(w, h, 24, CXIMAGE_FORMAT_BMP)) {
        m_strLastError = canvas.GetLastError();
        return false;
    }
    // White is what shows where the source is transparent. The effective width includes the row
    // padding.
    for (uint32_t y = 0; y < h; ++y) std::fill_n(canvas.GetBits(y), canvas.GetEffWidth(), uint8_t(255));
    ImageMix(&canvas, &m_image, tagRECT{0, 0, int32_t(w), int32_t(h)});
    // Read before Destroy, because the new picture would otherwise carry the resolution of the
    // canvas.
    const int x = m_image.GetXDPI(), y = m_image.GetYDPI();
    m_image.Destroy();
    if (!LoadImage(static_cast<unsigned char*>(canvas.GetDIB()))) return false;
    KeepResolution(x, y);
    return true;
}

bool KXImagePrivate::Watermark(unsigned char* dib, int x, int y, int width, int height, unsigned char opacity,
                               float angle, bool transparent, unsigned int colour)
{
    if (!IsValid()) return false;
    tagRECT picture{0, 0, int32_t(m_image.GetWidth()), int32_t(m_image.GetHeight())};
    // Edges in 64 bits, clamped, so that x + width cannot overflow.
    const auto edge = [](int64_t v) { return static_cast<int32_t>(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, v))); };
    tagRECT rect{x, y, edge(int64_t(x) + width), edge(int64_t(y) + height)};
    // A box needs both sides positive. Otherwise the mark's own size counts, which is known only
    // after loading and rotating, so that range check comes later.
    const bool sized = width > 0 && height > 0;
    if (sized && !IsRectIntersect(&rect, &picture)) {
        m_strLastError = "the rect is out of image.";
        return false;
    }
    KXImagePrivate mark;
    if (!mark.LoadImage(dib)) {
        m_strLastError = mark.m_strLastError;
        return false;
    }
    // Rotation comes before the size is read below, because it can change width and height.
    if (std::fabs(angle) >= 0.000001f) mark.Rotate(angle, 0xFFFFFF, true);
    CxImage& wm = mark.m_image;
    if (transparent) {
        if (wm.GetBpp() > 8) {
            wm.SetTransColor(ToRgbQuad(colour));
            wm.SetTransIndex(0);
        } else {
            // The result is ignored: if the palette lacks the colour, the mark is still drawn,
            // without a new key.
            mark.SetTransColor(colour, true);
        }
    }
    if (opacity != 255) {
        // With an alpha plane SourceAlpha leaves its plain-copy path, so the maximum applies:
        // opacity 128 turns a full 255 into (255 * 129) >> 8 = 128.
        wm.AlphaCreate();
        wm.AlphaSetMax(opacity);
    }
    const int64_t ww = wm.GetWidth(), wh = wm.GetHeight();
    if (sized) {
        // The box crops and does not scale: an 80 x 80 mark in a 100 x 50 box ends at x + 80 and y
        // + 50.
        rect.right = edge(std::min<int64_t>(int64_t(x) + width, int64_t(x) + ww));
        rect.bottom = edge(std::min<int64_t>(int64_t(y) + height, int64_t(y) + wh));
    } else {
        rect = tagRECT{x, y, edge(int64_t(x) + ww), edge(int64_t(y) + wh)};
        if (!IsRectIntersect(&rect, &picture)) {
            m_strLastError = "the rect is out of image.";
            return false;
        }
    }
    ImageMix(&m_image, &wm, rect);
    return true;
}

namespace {

// Source opacity of one point, or -1 to skip it.
int SourceAlpha(const CxImage& src, int32_t sx, int32_t sy, bool& copyPlain)
{
    copyPlain = false;
    int a;
    if (src.IsTransparent() || src.AlphaIsValid()) {
        if (src.IsTransparent(sx, sy)) return -1;
        a = src.AlphaIsValid() ? src.AlphaGet(sx, sy) : 255;
    } else if (src.AlphaPaletteIsValid()) {
        if (src.IsTransparent(sx, sy)) return -1;
        a = 255;
    } else {
        // A source without transparency of its own is copied as it is, past the scaling below.
        copyPlain = true;
        return 255;
    }
    // Adding 1 makes a maximum of 255 neutral, since (a * 256) >> 8 is a.
    a = (a * (src.AlphaGetMax() + 1)) >> 8;
    if (src.AlphaPaletteIsValid() && src.GetNumColors() > 0)
        a = (a * (src.GetPaletteColor(src.GetPixelIndex(sx, sy)).rgbReserved + 1)) >> 8;
    return a;
}

void Blend(CxImage* dst, int32_t dx, int32_t dy, RGBQUAD s, int a)
{
    RGBQUAD d = dst->GetPixelColor(dx, dy, true);
    const uint8_t sc[3] = {s.rgbBlue, s.rgbGreen, s.rgbRed};
    uint8_t dc[3] = {d.rgbBlue, d.rgbGreen, d.rgbRed};
    if (dst->AlphaIsValid() || dst->AlphaPaletteIsValid()) {
        const int da = d.rgbReserved;
        // Combined opacity of both layers; k is the share the target keeps. With da = 128 and a =
        // 128, na is 192 and k is 63, so 200 over 100 gives (100 * 63 + 200 * 128) / 192 = 166.
        // ImageMix passes an a of at least 1, which keeps na above zero.
        const int na = 255 - (((255 - da) * (255 - a)) >> 8);
        const int k = ((255 - a) * da) >> 8;
        for (int i = 0; i < 3; ++i) dc[i] = static_cast<uint8_t>((dc[i] * k + sc[i] * a) / na);
        dst->SetPixelColor(dx, dy, RGBQUAD{dc[0], dc[1], dc[2], static_cast<uint8_t>(na)}, true);
        return;
    }
    for (int i = 0; i < 3; ++i) dc[i] = static_cast<uint8_t>((sc[i] * a + dc[i] * (255 - a)) >> 8);
    dst->SetPixelColor(dx, dy, RGBQUAD{dc[0], dc[1], dc[2], 0}, false);
}

}  // namespace

void KXImagePrivate::ImageMix(CxImage* dst, CxImage* src, tagRECT rect)
{
    if (!dst || !src || !dst->IsValid() || !src->IsValid()) return;
    // The unclipped rectangle fixes the source origin: with left = -10 the first visible column
    // reads source column 10.
    const tagRECT whole = rect;
    const int64_t dw = dst->GetWidth(), dh = dst->GetHeight(), sw = src->GetWidth(), sh = src->GetHeight();
    LimitInRect(&rect, tagRECT{0, 0, int32_t(dw), int32_t(dh)});
    // The source is aligned with the bottom edge, so 80 rows in a box 50 high lose their upper 30.
    const int64_t originX = whole.left, originY = int64_t(whole.bottom) - sh;  // source top-left, top-down
    for (int64_t x = rect.left; x < rect.right; ++x) {
        for (int64_t y = rect.top; y < rect.bottom; ++y) {
            const int64_t sx = x - originX, syTop = y - originY;
            if (sx < 0 || syTop < 0 || sx >= sw || syTop >= sh) continue;
            const int32_t sy = int32_t(sh - 1 - syTop), dy = int32_t(dh - 1 - y);
            bool plain = false;
            const int a = SourceAlpha(*src, int32_t(sx), sy, plain);
            const RGBQUAD c = src->GetPixelColor(int32_t(sx), sy, false);
            if (plain) {
                dst->SetPixelColor(int32_t(x), dy, c, false);
                continue;
            }
            if (a <= 0) continue;
            // Full opacity skips Blend, whose shift would turn 255 into 254 on a target without
            // alpha.
            if (a == 255) dst->SetPixelColor(int32_t(x), dy, RGBQUAD{c.rgbBlue, c.rgbGreen, c.rgbRed, 255}, true);
            else Blend(dst, int32_t(x), dy, c, a);
        }
    }
}
