// Picture object of the codec layer: one packed device-independent bitmap
// (information header, palette, bottom-up rows) with resolution, an optional
// alpha channel and transparency settings.
//
// Pixel coordinates of GetPixel*/SetPixel*/Alpha*/IsTransparent count rows
// from the bottom (stored order); Crop takes top-down coordinates.
// Buffers handed out by Encode are released with CxImage::FreeMemory.
// Operations report failure by their result and keep a last-error text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "CxImageTypes.h"

class CxImage {
public:
    explicit CxImage(uint32_t imageType = CXIMAGE_FORMAT_UNKNOWN);
    ~CxImage();
    CxImage(const CxImage&) = delete;
    CxImage& operator=(const CxImage&) = delete;

    // Life cycle.
    bool IsValid() const { return !m_dib.empty(); }
    bool Destroy();
    // A zeroed picture; palette pictures get a grey ramp (1 bit: black, white).
    void* Create(uint32_t width, uint32_t height, uint32_t bpp, uint32_t imageType = 0);
    // bpp 1, 4, 8 (grey palette), 24 (BGR) or 32 (BGRA: alpha channel kept).
    bool CreateFromArray(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t bpp,
                         uint32_t bytesPerLine, bool flipImage);
    bool Copy(const CxImage& src);

    // Codecs. imageType 0 detects the format; BMP decoding also takes a packed DIB.
    bool Decode(const uint8_t* buffer, uint32_t size, uint32_t imageType);
    bool Encode(uint8_t*& buffer, uint32_t& size, uint32_t imageType);
    bool Load(const char* fileName, uint32_t imageType = 0);
    bool Save(const char* fileName, uint32_t imageType);
    static void FreeMemory(void* block);
    const char* GetLastError() const { return m_lastError.c_str(); }

    // Pixel cap of this picture (width x height), checked before pixel memory
    // is taken by every decoder, Create and the geometry operations. 0 or a
    // value above kCxMaxPixels sets kCxMaxPixels; a failed or finished decode
    // keeps it.
    void SetMaxPixels(uint64_t pixels) { m_maxPixels = pixels == 0 || pixels > kCxMaxPixels ? kCxMaxPixels : pixels; }
    uint64_t GetMaxPixels() const { return m_maxPixels; }
    bool SizeAllowed(uint64_t width, uint64_t height) const
    {
        return CxSizeWithinLimits(width, height) && width * height <= m_maxPixels;
    }

    // Picture facts (0 or null without a picture).
    void* GetDIB() const { return IsValid() ? const_cast<uint8_t*>(m_dib.data()) : nullptr; }
    uint32_t GetSize() const { return static_cast<uint32_t>(m_dib.size()); }
    uint8_t* GetBits(uint32_t row = 0);
    const uint8_t* GetBits(uint32_t row = 0) const;
    uint32_t GetWidth() const { return m_width; }
    uint32_t GetHeight() const { return m_height; }
    uint32_t GetEffWidth() const { return m_effWidth; }
    uint32_t GetNumColors() const { return m_numColors; }
    uint16_t GetBpp() const { return m_bpp; }
    uint32_t GetType() const { return m_type; }
    uint8_t GetColorType() const;
    int32_t GetXDPI() const { return m_xdpi; }
    int32_t GetYDPI() const { return m_ydpi; }
    // A resolution of 0 or less is taken as 96.
    void SetXDPI(int32_t dpi);
    void SetYDPI(int32_t dpi);
    float GetJpegQuality() const { return m_jpegQuality; }
    void SetJpegQuality(float q);

    // Palette and pixels.
    RGBQUAD* GetPalette() const;
    RGBQUAD GetPaletteColor(uint8_t index) const;
    void SetPaletteColor(uint8_t index, RGBQUAD color);
    void SetGrayPalette();
    bool IsGrayScale() const;
    uint8_t GetNearestIndex(RGBQUAD color) const;
    uint8_t GetPixelIndex(int32_t x, int32_t y) const;
    void SetPixelIndex(int32_t x, int32_t y, uint8_t index);
    RGBQUAD GetPixelColor(int32_t x, int32_t y, bool getAlpha = true) const;
    void SetPixelColor(int32_t x, int32_t y, RGBQUAD color, bool setAlpha = false);
    void SetPixelColor(int32_t x, int32_t y, uint32_t colorRef);  // 0x00BBGGRR
    bool IsInside(int32_t x, int32_t y) const;

    // Transparency and alpha.
    int32_t GetTransIndex() const { return m_transIndex; }
    void SetTransIndex(int32_t index) { m_transIndex = index; }
    RGBQUAD GetTransColor() const;
    void SetTransColor(RGBQUAD color) { m_transColor = color; m_transColor.rgbReserved = 0; }
    bool IsTransparent() const { return m_transIndex >= 0; }
    bool IsTransparent(int32_t x, int32_t y) const;
    bool AlphaCreate();
    void AlphaDelete() { m_alpha.clear(); m_alpha.shrink_to_fit(); }
    bool AlphaIsValid() const { return !m_alpha.empty(); }
    void AlphaSet(uint8_t level);
    void AlphaSet(int32_t x, int32_t y, uint8_t level);
    uint8_t AlphaGet(int32_t x, int32_t y) const;
    uint8_t* AlphaGetPointer(int32_t x = 0, int32_t y = 0);
    uint8_t AlphaGetMax() const { return m_alphaMax; }
    void AlphaSetMax(uint8_t level) { m_alphaMax = level; }
    bool AlphaPaletteIsValid() const { return m_alphaPalette; }
    void AlphaPaletteEnable(bool enable) { m_alphaPalette = enable; }

    // Geometry. Crop takes top-down edges, right and bottom exclusive.
    bool Crop(int32_t left, int32_t top, int32_t right, int32_t bottom);
    bool Expand(int32_t left, int32_t top, int32_t right, int32_t bottom, RGBQUAD canvasColor);
    bool QIShrink(int32_t newWidth, int32_t newHeight);
    bool Resample2(int32_t newWidth, int32_t newHeight, int interpolation, int overflow);
    bool Rotate2(float angle, int interpolation, int overflow, const RGBQUAD* replColor,
                 bool optimizeRightAngles, bool keepOriginalSize);
    bool Flip(bool flipSelection = false, bool flipAlpha = true);
    bool Mirror(bool mirrorSelection = false, bool mirrorAlpha = true);

    // Tone and depth.
    bool Negative();
    bool GrayScale();
    bool UnsharpMask(float radius, float amount, int threshold);
    bool IncreaseBpp(uint32_t bpp);
    bool DecreaseBpp(uint32_t bpp, bool errorDiffusion, const RGBQUAD* palette, uint32_t colorsImportant);
    bool AdaptiveThreshold(int32_t method, int32_t boxSize, CxImage* contrastMask, int32_t bias,
                           float globalLocalBalance);

    // Sets the last-error text; always false so failures read `return Fail("...")`.
    bool Fail(const char* text);

private:
    bool AdoptPixels(CxImage& other, bool keepAlpha);
    void WriteResolution();
    bool ToRgb24();
    bool RotateRightAngle(int quarterTurns);
    bool RotateFree(float angle, const RGBQUAD& fill, bool keepSize);
    void ClearState();

    std::vector<uint8_t> m_dib;    // header, palette and rows
    std::vector<uint8_t> m_alpha;  // one byte per pixel, stored order
    uint32_t m_type = 0;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint32_t m_effWidth = 0;
    uint32_t m_numColors = 0;
    uint16_t m_bpp = 0;
    int32_t m_xdpi = kCxDefaultDpi;
    int32_t m_ydpi = kCxDefaultDpi;
    int32_t m_transIndex = -1;
    RGBQUAD m_transColor{};
    uint8_t m_alphaMax = 255;
    bool m_alphaPalette = false;
    float m_jpegQuality = 90.0f;
    uint64_t m_maxPixels = kCxMaxPixels;
    std::string m_lastError;
};
