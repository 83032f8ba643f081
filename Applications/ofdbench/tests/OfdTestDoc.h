// Small OFD documents for the page view tests, opened from memory.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QVector>

class CT_GraphicUnit;
class IPaginEx;

class OfdTestDoc {
public:
    // One package of Basic(pages) with the given files replaced or added.
    explicit OfdTestDoc(int pages, const QMap<QString, QByteArray>& files = {});
    ~OfdTestDoc();
    bool IsOpen() const { return m_bOpen; }
    IPaginEx* Library() const { return m_pLibrary; }
    // The units of the page's first layer (content read on demand).
    QVector<CT_GraphicUnit*> Units(int page = 0);

    // "Doc_0/Pages/Page_<n>/Content.xml" with inner inside ofd:Content/ofd:Layer.
    static QString PageName(int page);
    static QByteArray LayerPage(const QByteArray& inner, const QByteArray& before = QByteArray());
    static QByteArray Png(int w, int h, unsigned int argb);

private:
    IPaginEx* m_pLibrary;
    bool m_bOpen;
};
