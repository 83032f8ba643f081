// Document resources referred to by ID: colour spaces, drawing parameters,
// fonts, composite graphic units and multimedia (images).
#pragma once

#include <QImage>
#include <QString>
#include <QVector>

#include "PageTypes.h"

class Palette {
public:
    Palette() = default;
    ~Palette();
    OFD_NO_COPY(Palette);

    QVector<QVector<float>*> CVs;  // owned; each entry's components as written
};

class CT_ColorSpace {
public:
    CT_ColorSpace() = default;
    ~CT_ColorSpace();
    OFD_NO_COPY(CT_ColorSpace);

    int ID = 0;
    QString Type;
    int BitsPerComponent = 8;
    QString Profile;
    QString ProfilePath;
    ::Palette* Palette = nullptr;  // owned; at most PaletteEntries() entries
    // Palette entries an index of BitsPerComponent bits reaches: 2, 4, 16,
    // 256 or 65,536 (256 for any other depth, drawn as 8).
    int PaletteEntries() const;
};

class CT_DrawParm {
public:
    CT_DrawParm() = default;
    ~CT_DrawParm();
    OFD_NO_COPY(CT_DrawParm);

    int ID = 0;
    int Relative = 0;
    float LineWidth = 0.353f;
    QString Join = QStringLiteral("Miter");
    QString Cap = QStringLiteral("Butt");
    float DashOffset = 0;
    QVector<float> DashPattern;  // at most CT_GraphicUnit::kMaxDashes lengths
    float MiterLimit = 4.234f;
    CT_Color* FillColor = nullptr;    // owned
    CT_Color* StrokeColor = nullptr;  // owned
    // Which line attributes the file wrote, as CT_GraphicUnit::Written: the
    // others come from the Relative parameters.
    quint8 Written = 0;
};

class CT_Font {
public:
    int ID = 0;
    QString FontName;
    QString FamilyName;
    QString Charset = QStringLiteral("unicode");
    bool Italic = false;
    bool Bold = false;
    bool Serif = false;
    bool FixedWidth = false;
    QString FontFile;
    QString FontFilePath;
    // The family the embedded font is drawn under, private to its document;
    // empty without one.
    QString PrivateFamily;
};

// Composite graphic unit, drawn in the place of a composite object.
class CT_VectorG {
public:
    CT_VectorG() = default;
    ~CT_VectorG();
    OFD_NO_COPY(CT_VectorG);

    int ID = 0;
    float Width = 0;
    float Height = 0;
    int Thumbnail = 0;
    int Substitution = 0;
    CT_PageBlock* Content = nullptr;  // owned; objects and page blocks in file order
};

// Where a picture comes from when it is first asked for.
class PictureSource {
public:
    virtual ~PictureSource() = default;
    // A new picture (the caller owns it), or null.
    virtual QImage* Decode() = 0;
};

// A picture decoded the first time it is used; it reads like the QImage
// pointer it stands for. The first use must not race with another: the
// model is used from one thread once the document is open.
class LazyPicture {
public:
    LazyPicture() = default;
    ~LazyPicture()
    {
        delete m_source;
        delete m_picture;
    }
    OFD_NO_COPY(LazyPicture);

    // A picture already decoded (owned), replacing whatever was held.
    LazyPicture& operator=(QImage* picture)
    {
        Reset();
        m_picture = picture;
        return *this;
    }
    // A source decoded on first use (owned), replacing whatever was held.
    void SetSource(PictureSource* source)
    {
        Reset();
        m_source = source;
    }
    QImage* get() const
    {
        if (m_source) {
            m_picture = m_source->Decode();
            delete m_source;
            m_source = nullptr;
        }
        return m_picture;
    }
    operator QImage*() const { return get(); }
    QImage* operator->() const { return get(); }

private:
    void Reset()
    {
        delete m_source;
        delete m_picture;
        m_source = nullptr;
        m_picture = nullptr;
    }

    mutable PictureSource* m_source = nullptr;
    mutable QImage* m_picture = nullptr;
};

class CT_MultiMedia {
public:
    CT_MultiMedia() = default;
    ~CT_MultiMedia();
    OFD_NO_COPY(CT_MultiMedia);

    int ID = 0;
    QString Type;
    QString Format;
    QString MediaFile;
    QString MediaFilePath;
    // Decoded on first use; null when not an image or unreadable, empty when
    // undecodable.
    LazyPicture Image;
};

// One resource file as a whole: declared, never made.
class Res {
public:
    Res() = default;
    ~Res();
    OFD_NO_COPY(Res);

    QString BaseLoc;
    QString BaseLocPath;
    QVector<CT_ColorSpace*> ColorSpaces;
    QVector<CT_DrawParm*> DrawParams;
    QVector<CT_Font*> Fonts;
    QVector<CT_VectorG*> CompositeGraphicUnits;
    QVector<CT_MultiMedia*> MultiMedias;
};
