/*
 * Zips the basic OFD files, with the caller's entries laid over them, and opens the package from
 * memory. One library object, made in the constructor and destroyed with the document, serves
 * later page reads. Static helpers write the page XML and PNG bytes that go into such packages.
 */
#include "OfdTestDoc.h"

#include "OfdPackage.h"
#include "PaginEx.h"

#include <QBuffer>
#include <QImage>

OfdTestDoc::OfdTestDoc(int pages, const QMap<QString, QByteArray>& files)
    : m_pLibrary(CreatePaginEx(nullptr))
{
    QMap<QString, QByteArray> all = OfdPackage::Basic(pages);
    for (auto it = files.begin(); it != files.end(); ++it)
        all[it.key()] = it.value();
    m_bOpen = m_pLibrary->OpenStream(OfdPackage::Zip(all));
}

OfdTestDoc::~OfdTestDoc()
{
    DestroyPaginEx(m_pLibrary);
}

QVector<CT_GraphicUnit*> OfdTestDoc::Units(int page)
{
    Page* p = m_pLibrary->GetPage(page);
    if (!p)
        return {};
    // Content is read only while the page has no layers; a missing page or one still empty gives
    // an empty list.
    if (p->Layers.isEmpty())
        m_pLibrary->ReadPageContent(page);
    return p->Layers.isEmpty() ? QVector<CT_GraphicUnit*>() : p->Layers[0]->GraphicUnits;
}

QString OfdTestDoc::PageName(int page)
{
    return QString("Doc_0/Pages/Page_%1/Content.xml").arg(page);
}

QByteArray OfdTestDoc::LayerPage(const QByteArray& inner, const QByteArray& before)
{
    return OfdPackage::PageXml(before + "<ofd:Content><ofd:Layer ID=\"900\">" + inner + "</ofd:Layer></ofd:Content>");
}

QByteArray OfdTestDoc::Png(int w, int h, unsigned int argb)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(argb);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}
