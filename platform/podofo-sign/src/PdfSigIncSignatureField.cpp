/*
 * Stores the settings of a signature field and turns them into PDF objects. The setters only
 * record values, so they must run before the methods that use them. FillSignatureDictionary writes
 * the dictionary entries, while CreateImageObject decodes the stored picture, lets FillImage copy
 * its samples, and then adds the colour key mask. GetImagePartRect is separate arithmetic that
 * cuts the picture's box into equal strips.
 */
#include "PdfSigIncSignatureField.h"

#include "KXImage.h"

#include <algorithm>

namespace PoDoFo {

namespace {

int Clamp255(int v) { return std::max(0, std::min(255, v)); }

// Owns a pixel array handed out by the image library.
class PixelArray {
public:
    // Keeps a reference, so the image must outlive this object.
    explicit PixelArray(KXImage& image) : m_image(image) {}
    ~PixelArray() {
        // Runs on exceptions too, so a failure while the samples are being copied still hands the
        // array back to its image.
        if (m_data) m_image.FreeMemory(m_data);
    }
    bool Take() { return m_image.GetImageArrary(m_data, m_size) && m_data && m_size > 0; }
    const char* Data() const { return reinterpret_cast<const char*>(m_data); }
    unsigned int Size() const { return m_size; }

private:
    KXImage& m_image;
    unsigned char* m_data = nullptr;
    unsigned int m_size = 0;
};

}  // namespace

PdfSigIncSignatureField::PdfSigIncSignatureField()
    : m_nSplitHorizontal(0),
      m_nAlpha(255),
      m_subFilter("adbe.pkcs7.detached"),
      m_x(0), m_y(0), m_w(0), m_h(0),
      m_bChromaKey(false),
      m_keyR(0), m_keyG(0), m_keyB(0), m_keyThreshold(0),
      m_nPrintable(4) {}

void PdfSigIncSignatureField::SetSignatureDate(const PdfDate& date) { m_date = date; }

void PdfSigIncSignatureField::SetSignatureImageAlpha(unsigned char alpha) { m_nAlpha = alpha; }

void PdfSigIncSignatureField::SetSignatureMode(const char* subFilter) {
    // A null name becomes an empty one, as a string cannot be assigned from null.
    m_subFilter = subFilter ? subFilter : "";
}

void PdfSigIncSignatureField::SetSignatureImage(const void* dib, unsigned int dibSize, int x, int y, int w,
                                                int h) {
    const unsigned char* p = static_cast<const unsigned char*>(dib);
    // The bytes are copied, so the caller may release its own afterwards. Null or zero size drops
    // the picture, and CreateImageObject then raises an error.
    if (p && dibSize > 0)
        m_dib.assign(p, p + dibSize);
    else
        m_dib.clear();
    m_x = x;
    m_y = y;
    m_w = w;
    m_h = h;
}

// Values are stored unchecked; CreateImageObject clamps the ranges it derives from them.
void PdfSigIncSignatureField::SetImageChromaKeyMask(int r, int g, int b, int threshold) {
    m_bChromaKey = true;
    m_keyR = r;
    m_keyG = g;
    m_keyB = b;
    m_keyThreshold = threshold;
}

void PdfSigIncSignatureField::SetSignaturePrintable(int flags) { m_nPrintable = flags; }

void PdfSigIncSignatureField::SetSignatureExtension(const PdfName& key, const PdfString& value) {
    // A key occurs once: setting it again replaces the value and keeps its place in the list.
    for (auto& entry : m_extensions) {
        if (entry.first == key) {
            entry.second = value;
            return;
        }
    }
    m_extensions.emplace_back(key, value);
}

void PdfSigIncSignatureField::ClearSignatureExtensions() { m_extensions.clear(); }

// The rectangle is relative to the box's own corner, without m_x and m_y. For a 90 by 60 box in
// three parts, part 0 is (0, 0, 30, 60) when split side by side, and (0, 40, 90, 20), the top
// strip, when m_nSplitHorizontal is 1. Part numbers out of range are moved to the nearest valid
// one.
PdfRect PdfSigIncSignatureField::GetImagePartRect(int part, int parts, int rotation) const {
    if (parts < 1) parts = 1;
    if (part < 0) part = 0;
    if (part >= parts) part = parts - 1;
    double left = 0, bottom = 0, width = m_w, height = m_h;
    if (m_nSplitHorizontal == 1) {
        height = static_cast<double>(m_h) / parts;
        bottom = m_h - (part + 1) * height;
    } else {
        width = static_cast<double>(m_w) / parts;
        left = part * width;
    }
    // Brings negative and large angles into 0 to 3: -90 gives 3 and 450 gives 1. Odd quarters swap
    // width and height; the corner stays as computed.
    const int quarter = ((rotation / 90) % 4 + 4) % 4;
    if (quarter % 2 == 1) std::swap(width, height);
    return PdfRect(left, bottom, width, height);
}

void PdfSigIncSignatureField::FillSignatureDictionary(PdfDictionary& dict) const {
    // Extensions go in first, so the fixed keys below replace any extension of the same name.
    for (const auto& entry : m_extensions) dict.AddKey(entry.first, entry.second);
    dict.AddKey(PdfName::KeyType, PdfName("Sig"));
    dict.AddKey("Filter", PdfName("Adobe.PPKLite"));
    dict.AddKey("SubFilter", PdfName(m_subFilter));
    PdfString date;
    m_date.ToString(date);
    dict.AddKey("M", date);
}

// Returns the bit depth, from which the caller picks the mask. For depths other than 1 and 8 the
// colour space is left to the caller as well.
unsigned int PdfSigIncSignatureField::FillImage(PdfImage& image, KXImage& picture) {
    const unsigned int width = picture.GetWidth();
    const unsigned int height = picture.GetHeight();
    const unsigned int depth = picture.GetBitDepth();
    PixelArray pixels(picture);
    if (width == 0 || height == 0 || !pixels.Take())
        PODOFO_RAISE_ERROR_INFO(ePdfError_UnsupportedImageFormat, "picture has no pixels");
    // The stream reads straight from the array, so `pixels` must live until SetImageData returns.
    PdfMemoryInputStream stream(pixels.Data(), static_cast<pdf_long>(pixels.Size()));
    image.SetImageData(width, height, depth == 1 ? 1 : 8, &stream);
    PdfDictionary& dict = image.GetObject()->GetDictionary();
    if (depth == 1) {
        PdfArray indexed;
        indexed.push_back(PdfName("Indexed"));
        indexed.push_back(PdfName("DeviceRGB"));
        indexed.push_back(PdfVariant(static_cast<pdf_int64>(1)));
        // Index 0 is black and index 1 white, which the one-bit mask in CreateImageObject relies
        // on.
        const char lookup[] = {0, 0, 0, '\xFF', '\xFF', '\xFF'};
        indexed.push_back(PdfString(lookup, sizeof(lookup), true));
        dict.AddKey("ColorSpace", indexed);
    } else if (depth == 8) {
        dict.AddKey("ColorSpace", PdfName("DeviceGray"));
    }
    return depth;
}

PdfObject* PdfSigIncSignatureField::CreateImageObject(PdfVecObjects* objects) const {
    KXImage picture;
    if (m_dib.empty() ||
        !picture.Decode(const_cast<unsigned char*>(m_dib.data()), static_cast<unsigned int>(m_dib.size()), 1))
        PODOFO_RAISE_ERROR_INFO(ePdfError_UnsupportedImageFormat, "seal picture cannot be decoded");
    PdfImage image(objects);
    const unsigned int depth = FillImage(image, picture);
    PdfDictionary& dict = image.GetObject()->GetDictionary();
    const int t = m_keyThreshold;
    PdfArray mask;
    if (depth == 1) {
        // One-bit samples are palette indexes, so only pure white or black can be keyed out. The
        // threshold plays no part, and another key colour leaves the mask empty.
        const bool white = m_keyR == 255 && m_keyG == 255 && m_keyB == 255;
        const bool black = m_keyR == 0 && m_keyG == 0 && m_keyB == 0;
        if (white || black) {
            mask.push_back(PdfVariant(static_cast<pdf_int64>(white ? 1 : 0)));
            mask.push_back(PdfVariant(static_cast<pdf_int64>(white ? 1 : 0)));
        }
    } else if (depth == 8) {
        // Key colour (250, 240, 245) averages 245; with threshold 15 the masked range is 230 to
        // 255, the upper end being clamped from 260.
        const int grey = (m_keyR + m_keyG + m_keyB) / 3;
        mask.push_back(PdfVariant(static_cast<pdf_int64>(Clamp255(grey - t))));
        mask.push_back(PdfVariant(static_cast<pdf_int64>(Clamp255(grey + t))));
    } else {
        dict.AddKey("ColorSpace", PdfName("DeviceRGB"));
        // One low and high pair per channel: key (255, 0, 10) with threshold 20 gives 235 255 0 20
        // 0 30.
        for (int c : {m_keyR, m_keyG, m_keyB}) {
            mask.push_back(PdfVariant(static_cast<pdf_int64>(Clamp255(c - t))));
            mask.push_back(PdfVariant(static_cast<pdf_int64>(Clamp255(c + t))));
        }
    }
    if (m_bChromaKey && !mask.empty()) dict.AddKey("Mask", mask);
    // The object belongs to `objects`, so it outlives the local PdfImage.
    return image.GetObject();
}

}  // namespace PoDoFo
