#ifndef PDF_SIG_INC_SIGNATURE_FIELD_H
#define PDF_SIG_INC_SIGNATURE_FIELD_H

#include <podofo/podofo.h>

#include <string>
#include <utility>
#include <vector>

class KXImage;

namespace PoDoFo {

// Settings of the signature that the next update of a PdfSigIncMemDocument
// writes: they stay until changed, across updates.
class PdfSigIncSignatureField {
public:
    PdfSigIncSignatureField();

    void SetSignatureDate(const PdfDate& date);
    void SetSignatureImageAlpha(unsigned char alpha);
    // Sub-filter name of the signature dictionary.
    void SetSignatureMode(const char* subFilter);
    // dib: a packed device-independent bitmap of dibSize bytes (copied);
    // (x, y, w, h): where the whole picture lies in the appearance, in points.
    void SetSignatureImage(const void* dib, unsigned int dibSize, int x, int y, int w, int h);
    // Pixels within threshold of (r, g, b) are not painted.
    void SetImageChromaKeyMask(int r, int g, int b, int threshold);
    // Annotation flags of new widgets (4 = print).
    void SetSignaturePrintable(int flags);
    // Adds or replaces an extra key of the signature dictionary.
    void SetSignatureExtension(const PdfName& key, const PdfString& value);
    void ClearSignatureExtensions();

    // Part `part` of `parts` of the picture, in appearance points (origin
    // bottom-left); with rotation 90 or 270 the width and height are those
    // the part takes on the page.
    PdfRect GetImagePartRect(int part, int parts, int rotation) const;

    // 1: parts are horizontal bands (top first); otherwise vertical strips.
    int m_nSplitHorizontal;

    // Used by the document.
    bool HasImage() const { return !m_dib.empty() && m_w > 0 && m_h > 0; }
    int GetPrintable() const { return m_nPrintable; }
    int GetImageWidth() const { return m_w; }
    int GetImageHeight() const { return m_h; }
    unsigned char GetImageAlpha() const { return m_nAlpha; }
    // Writes Type, Filter, SubFilter, M and the extensions.
    void FillSignatureDictionary(PdfDictionary& dict) const;
    // A new image object holding the picture, with the colour-key mask.
    PdfObject* CreateImageObject(PdfVecObjects* objects) const;
    // Puts the pixels of a decoded picture into `image` with the colour space
    // its bit depth needs; returns the bit depth.
    static unsigned int FillImage(PdfImage& image, KXImage& picture);

private:
    PdfDate m_date;
    unsigned char m_nAlpha;
    std::string m_subFilter;
    std::vector<unsigned char> m_dib;
    int m_x, m_y, m_w, m_h;
    bool m_bChromaKey;
    int m_keyR, m_keyG, m_keyB, m_keyThreshold;
    int m_nPrintable;
    std::vector<std::pair<PdfName, PdfString>> m_extensions;
};

}  // namespace PoDoFo

#endif
