// Page annotations of a document's annotation list.
#pragma once

#include <QMap>
#include <QRectF>
#include <QString>
#include <QVector>

class CT_PageBlock;

class Appearance {
public:
    Appearance() = default;
    ~Appearance();
    Appearance(const Appearance&) = delete;
    Appearance& operator=(const Appearance&) = delete;

    QRectF Boundary;
    CT_PageBlock* Content = nullptr;  // owned
};

class Annot {
public:
    Annot() = default;
    ~Annot();
    Annot(const Annot&) = delete;
    Annot& operator=(const Annot&) = delete;

    QString Remark;
    QMap<QString, QString> Parameters;
    ::Appearance* Appearance = nullptr;  // owned; never filled (drawn ones: Page::Appearances)
    int ID = 0;
    QString Type;
    QString Creator;
    QString LastModDate;
    bool Visible = true;
    QString Subtype;
    bool Print = true;
    bool NoZoom = false;
    bool NoRotate = false;
    bool ReadOnly = true;
};

// One page entry of the annotation list.
class PageAnnot {
public:
    PageAnnot() = default;
    ~PageAnnot();
    PageAnnot(const PageAnnot&) = delete;
    PageAnnot& operator=(const PageAnnot&) = delete;

    QString FileLoc;
    QString FileLocPath;
    int PageID = 0;
    QVector<Annot*> Annots;  // owned
};
