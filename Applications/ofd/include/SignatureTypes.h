// One signature description ("Signature.xml") and its decoded seal picture.
#pragma once

#include <QRectF>
#include <QString>
#include <QVector>

#include "PageTypes.h"

class QImage;
class IPaginEx;

class Provider {
public:
    QString ProviderName;
    QString Version;
    QString Company;
};

class Reference {
public:
    QString FileRef;
    QString FileRefPath;
    QString CheckValue;  // Base64 digest
};

class References {
public:
    References() = default;
    ~References();
    OFD_NO_COPY(References);

    QString CheckMethod;
    QVector<Reference*> Items;  // owned
};

// One seal appearance on one page; Clip is relative to Boundary's corner,
// an empty clip means the whole picture.
class StampAnnot {
public:
    int ID = 0;
    int PageRef = 0;  // the page's ID, not its index
    QRectF Boundary;
    QRectF Clip;
};

class SealImage {
public:
    SealImage() = default;
    ~SealImage();
    OFD_NO_COPY(SealImage);

    QString Type;
    QImage* Image = nullptr;     // owned
    IPaginEx* SealOfd = nullptr;  // owned; released with DestroyPaginEx
    int Width = 0;
    int Height = 0;
};

class SignedInfo {
public:
    SignedInfo() = default;
    ~SignedInfo();
    OFD_NO_COPY(SignedInfo);

    ::Provider* Provider = nullptr;  // owned
    QString SignatureMethod;
    QString SignatureDateTime;
    ::References* References = nullptr;  // owned
    QVector<StampAnnot*> StampAnnots;    // owned
    QString SealBaseLoc;
    QString SealPath;
    ::SealImage* SealImage = nullptr;  // owned; made by ParserESeal
};

class Signature {
public:
    Signature() = default;
    ~Signature();
    OFD_NO_COPY(Signature);

    QString SignedValue;
    QString SignedValuePath;
    ::SignedInfo* SignedInfo = nullptr;  // owned
};
