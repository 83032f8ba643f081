// Resource files: colour spaces, drawing parameters, fonts, composite
// graphic units and multimedia, read one after the other into the
// document's maps.
#include <QCoreApplication>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QMutexLocker>

#include "ContentReaders.h"
#include "FontRename.h"
#include "ModelWeight.h"
#include "PictureDecode.h"
#include "PaginExImpl.h"
#include "ParseCharge.h"
#include "XmlValues.h"

using namespace XmlValues;

namespace {

// A location inside a resource file: under the file's BaseLoc folder when
// it has one, else beside the file; one starting with "/" from the root.
QString ResourceLoc(const QString& baseLoc, const QString& loc)
{
    if (baseLoc.isEmpty() || loc.startsWith('/'))
        return loc;
    return baseLoc + "/" + loc;
}

// An image resource's file, read and decoded when the picture is first used.
class MediaFileSource : public PictureSource {
public:
    MediaFileSource(PaginImpl* reader, const QString& path, bool jbig2) : m_reader(reader), m_path(path), m_jbig2(jbig2)
    {
    }
    QImage* Decode() override { return m_reader->DecodeMedia(m_path, m_jbig2); }

private:
    PaginImpl* m_reader;
    QString m_path;
    bool m_jbig2;
};

} // namespace

QString PaginImpl::RegisterFont(const QByteArray& bytes)
{
    // Fonts join the application's font database only where one exists,
    // each under a family name of its own that leaves with the document.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return QString();
    QString family;
    {
        QMutexLocker lock(&m_resMutex);
        family = QStringLiteral("tirvo-%1-%2").arg(m_fontPrefix).arg(m_nextFont++);
    }
    // The font database keeps its own copy of what it is given.
    if (!Take(DocumentBudget::FONTS, bytes.size()))
        return QString();
    const QByteArray renamed = FontRename::WithFamily(bytes, family);
    const int id = renamed.isEmpty() ? -1 : QFontDatabase::addApplicationFontFromData(renamed);
    if (id < 0) {
        GiveBack(DocumentBudget::FONTS, bytes.size());
        return QString();
    }
    QMutexLocker lock(&m_resMutex);
    m_fontIds.append(id);
    return family;
}

QString PaginImpl::RegisterFontFile(const QString& path)
{
    // One registration a file, whatever number of entries name it; one at a
    // time, so that entries read at once do not each add it.
    QMutexLocker once(&m_fontMutex);
    {
        QMutexLocker lock(&m_resMutex);
        auto found = m_fontFiles.constFind(path);
        if (found != m_fontFiles.constEnd())
            return found.value();
    }
    QByteArray bytes;
    QString family;
    if (GetContent(path, bytes))
        family = RegisterFont(bytes);
    QMutexLocker lock(&m_resMutex);
    m_fontFiles.insert(path, family);
    return family;
}

QImage* PaginImpl::DecodeMedia(const QString& path, bool jbig2)
{
    // Entries naming one file share its pixels (QImage shares its data).
    {
        QMutexLocker lock(&m_resMutex);
        auto found = m_media.constFind(path);
        if (found != m_media.constEnd())
            return new QImage(*found);
    }
    QByteArray bytes;
    if (!GetContent(path, bytes))
        return nullptr;
    const AdmitPicture admit = [this](const QSize& size) {
        if (!PictureSizeAcceptable(size)) {
            NotePassed(DocumentBudget::PIXELS);
            return false;
        }
        return Take(DocumentBudget::PIXELS, static_cast<qint64>(size.width()) * size.height());
    };
    const QImage image = jbig2 ? DecodeJbig2Picture(bytes, admit) : DecodePicture(bytes, admit);
    QMutexLocker lock(&m_resMutex);
    m_media.insert(path, image);
    return new QImage(image);
}

bool PaginImpl::ReadAllRes(DocBody* body)
{
    Document* doc = body->Document;
    if (!doc || !doc->CommonData)
        return true;
    // One after the other in a fixed order: every public resource file in
    // the order the document lists them, then every document resource file.
    // Of definitions sharing an ID, the first in that order is used (and the
    // files are named). Each file is read once, whatever number of entries
    // name it.
    QSet<QString> files;
    for (const QVector<ST_Loc>* list : {&doc->CommonData->PublicRes, &doc->CommonData->DocumentRes}) {
        for (const ST_Loc& loc : *list) {
            if (files.contains(loc.LocPath))
                continue;
            files.insert(loc.LocPath);
            ReadRes(doc, loc.LocPath);
        }
    }
    return true;
}

PaginImpl::Entry PaginImpl::TakeEntry(DefinedIds::Kind kind, const XMLElement* elem, const QString& path)
{
    // The entry's own node, before anything it holds is made; then its ID:
    // a repeated one is not read at all.
    if (!Take(DocumentBudget::NODES, 1))
        return Entry::FULL;
    if (ClaimId(kind, Int(elem, "ID"), path))
        return Entry::READ;
    GiveBack(DocumentBudget::NODES, 1);
    return Entry::REPEATED;
}

template <typename T>
void PaginImpl::StoreResource(QMap<int, T*>& map, T* resource)
{
    // What it holds besides its entry's node, taken already.
    ModelWeight weight = ModelWeight::Of(resource);
    weight.nodes -= 1;
    if (!TakeWeight(weight)) {
        delete resource;
        return;
    }
    KeepResource(map, resource);
}

template <typename T>
void PaginImpl::KeepResource(QMap<int, T*>& map, T* resource)
{
    QMutexLocker lock(&m_resMutex);
    map.insert(resource->ID, resource);
}

bool PaginImpl::ReadRes(Document* doc, const QString& path)
{
    XMLDocument xml(true, tinyxml2::PRESERVE_WHITESPACE);
    ParseCharge parse(this);
    if (!parse.Load(path, xml))
        return false;
    const XMLElement* root = Root(xml);
    const QString folder = QFileInfo(path).path();
    const QString baseLoc = Attr(root, "BaseLoc");

    // A resource file may hold several lists of one kind: all are read,
    // each entry whose ID is new, until the budget has no room for another.
    auto entries = [&](const char* list, const char* item, DefinedIds::Kind kind, auto read) {
        for (const XMLElement* l = root->FirstChildElement(list); l; l = l->NextSiblingElement(list)) {
            for (const XMLElement* e = l->FirstChildElement(item); e; e = e->NextSiblingElement(item)) {
                const Entry entry = TakeEntry(kind, e, path);
                if (entry == Entry::FULL)
                    return;
                if (entry == Entry::READ)
                    read(e);
            }
        }
    };
    entries("ofd:ColorSpaces", "ofd:ColorSpace", DefinedIds::COLOR_SPACE,
            [&](const XMLElement* e) { StoreResource(doc->ColorSpaces, GetColorSpace(folder, baseLoc, e)); });
    entries("ofd:DrawParams", "ofd:DrawParam", DefinedIds::DRAW_PARAM,
            [&](const XMLElement* e) { StoreResource(doc->DrawParams, GetDrawParam(e)); });
    entries("ofd:Fonts", "ofd:Font", DefinedIds::FONT,
            [&](const XMLElement* e) { KeepResource(doc->Fonts, GetFont(folder, baseLoc, e)); });
    entries("ofd:CompositeGraphicUnits", "ofd:CompositeGraphicUnit", DefinedIds::COMPOSITE_GRAPHIC,
            [&](const XMLElement* e) { KeepResource(doc->CompositeGraphicUnits, ReadCompositeGraphic(e)); });
    entries("ofd:MultiMedias", "ofd:MultiMedia", DefinedIds::MULTIMEDIA,
            [&](const XMLElement* e) { KeepResource(doc->MultiMedias, GetMultiMedia(folder, baseLoc, e)); });
    return true;
}

CT_VectorG* PaginImpl::ReadCompositeGraphic(const XMLElement* e)
{
    CT_VectorG* unit = new CT_VectorG;
    unit->ID = Int(e, "ID");
    unit->Width = Float(e, "Width");
    unit->Height = Float(e, "Height");
    unit->Thumbnail = ChildText(e, "ofd:Thumbnail").toInt();
    unit->Substitution = ChildText(e, "ofd:Substitution").toInt();
    // Its objects are charged as they are read.
    if (const XMLElement* content = e->FirstChildElement("ofd:Content")) {
        unit->Content = new CT_PageBlock;
        ReadBlock(this, unit->Content, content, 0);
    }
    return unit;
}

CT_DrawParm* PaginImpl::GetDrawParam(const XMLElement* e)
{
    CT_DrawParm* param = new CT_DrawParm;
    param->ID = Int(e, "ID");
    param->Relative = Int(e, "Relative");
    param->LineWidth = Float(e, "LineWidth", 0.353f);
    param->Join = Has(e, "Join") ? Attr(e, "Join") : QStringLiteral("Miter");
    param->Cap = Has(e, "Cap") ? Attr(e, "Cap") : QStringLiteral("Butt");
    param->DashOffset = Float(e, "DashOffset");
    param->DashPattern = FloatList(e->Attribute("DashPattern"), CT_GraphicUnit::kMaxDashes);
    param->MiterLimit = Float(e, "MiterLimit", 4.234f);
    param->FillColor = GetColor(e->FirstChildElement("ofd:FillColor"));
    param->StrokeColor = GetColor(e->FirstChildElement("ofd:StrokeColor"));
    param->Written = (Has(e, "LineWidth") ? CT_GraphicUnit::WROTE_LINE_WIDTH : 0) |
                     (Has(e, "Cap") ? CT_GraphicUnit::WROTE_CAP : 0) |
                     (Has(e, "Join") ? CT_GraphicUnit::WROTE_JOIN : 0) |
                     (Has(e, "MiterLimit") ? CT_GraphicUnit::WROTE_MITER_LIMIT : 0) |
                     (Has(e, "DashOffset") ? CT_GraphicUnit::WROTE_DASH_OFFSET : 0) |
                     (Has(e, "DashPattern") ? CT_GraphicUnit::WROTE_DASH_PATTERN : 0);
    return param;
}

CT_ColorSpace* PaginImpl::GetColorSpace(const QString& folder, const QString& baseLoc, const XMLElement* elem)
{
    CT_ColorSpace* space = new CT_ColorSpace;
    space->ID = Int(elem, "ID");
    space->Type = Has(elem, "Type") ? Attr(elem, "Type") : QStringLiteral("RGB");
    space->BitsPerComponent = Int(elem, "BitsPerComponent", 8);
    const QString profile = Attr(elem, "Profile");
    if (!profile.isEmpty()) {
        space->Profile = ResourceLoc(baseLoc, profile);
        space->ProfilePath = space->Profile;
        RelativePath(folder, space->ProfilePath);
    }
    if (const XMLElement* palette = elem->FirstChildElement("ofd:Palette")) {
        // Entries past what an index of the space's bit depth reaches are
        // never drawn: they are not kept.
        space->Palette = new Palette;
        const int entries = space->PaletteEntries();
        for (const XMLElement* cv = palette->FirstChildElement("ofd:CV"); cv && space->Palette->CVs.size() < entries;
             cv = cv->NextSiblingElement("ofd:CV")) {
            // Written like a colour's Value, decimal or "#" hexadecimal.
            QVector<float> components;
            for (double c : ComponentList(RawText(cv), kMaxColorItems))
                components.append(static_cast<float>(c));
            space->Palette->CVs.append(new QVector<float>(components));
        }
    }
    return space;
}

CT_Font* PaginImpl::GetFont(const QString& folder, const QString& baseLoc, const XMLElement* elem)
{
    CT_Font* font = new CT_Font;
    font->ID = Int(elem, "ID");
    font->FontName = Attr(elem, "FontName");
    font->FamilyName = Attr(elem, "FamilyName");
    static const struct {
        const char* written;
        const char* replacement;
    } substitutes[] = {{"宋体", "CESI宋体-GB13000"}, {"楷体", "CESI楷体-GB18030"}};
    for (const auto& s : substitutes) {
        if (font->FontName == QString::fromUtf8(s.written)) {
            font->FontName = font->FamilyName = QString::fromUtf8(s.replacement);
            break;
        }
    }
    font->Charset = Has(elem, "Charset") ? Attr(elem, "Charset") : QStringLiteral("unicode");
    font->Italic = Flag(elem, "Italic", false);
    font->Bold = Flag(elem, "Bold", false);
    font->Serif = Flag(elem, "Serif", false);
    font->FixedWidth = Flag(elem, "FixedWidth", false);
    if (const XMLElement* file = elem->FirstChildElement("ofd:FontFile")) {
        font->FontFile = ResourceLoc(baseLoc, Text(file));
        font->FontFilePath = font->FontFile;
        LoadedPath(folder, font->FontFilePath);
        font->PrivateFamily = RegisterFontFile(font->FontFilePath);
    }
    return font;
}

CT_MultiMedia* PaginImpl::GetMultiMedia(const QString& folder, const QString& baseLoc, const XMLElement* elem)
{
    CT_MultiMedia* media = new CT_MultiMedia;
    media->ID = Int(elem, "ID");
    media->Type = Attr(elem, "Type");
    media->Format = Attr(elem, "Format");
    const XMLElement* file = elem->FirstChildElement("ofd:MediaFile");
    if (!file)
        return media;
    media->MediaFile = ResourceLoc(baseLoc, Text(file));
    media->MediaFilePath = media->MediaFile;
    LoadedPath(folder, media->MediaFilePath);
    if (media->Type.compare(QLatin1String("IMAGE"), Qt::CaseInsensitive) != 0 || media->MediaFilePath.isEmpty())
        return media;
    const QString suffix = QFileInfo(media->MediaFilePath).suffix().toLower();
    media->Image.SetSource(
        new MediaFileSource(this, media->MediaFilePath, suffix == QLatin1String("jb2") || suffix == QLatin1String("jbig2")));
    return media;
}
