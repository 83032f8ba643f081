// The OFD document model, as read by libPaginEx and read (never freed) by
// its callers. The library owns every object until the package is closed.
// Lengths are millimetres; a field ending in Path is the location resolved
// in the working folder (empty when the location would leave it).
#pragma once

#include <QString>
#include <QVector>

#include "DocumentTypes.h"
#include "SignaturesTypes.h"
#include "VersionTypes.h"

class CustomData {
public:
    QString Name;
    QString Value;
};

class CT_DocInfo {
public:
    CT_DocInfo() = default;
    ~CT_DocInfo();
    OFD_NO_COPY(CT_DocInfo);

    QString DocID;
    QString Title;
    QString Author;
    QString Subject;
    QString Abstract;
    QString CreationDate;
    QString ModDate;
    QString DocUsage = QStringLiteral("Normal");
    QString Cover;
    QString CoverPath;
    QVector<QString> Keywords;  // never filled
    QString Creator;
    QString CreatorVersion;
    QVector<CustomData*> CustomDatas;  // owned
};

class DocBody {
public:
    DocBody() = default;
    ~DocBody();
    OFD_NO_COPY(DocBody);

    CT_DocInfo* DocInfo = nullptr;  // owned
    QString DocRoot;
    QString DocRootPath;
    QVector<Version*> Versions;  // owned; never filled
    QString SignaturesLoc;
    QString SignaturesPath;
    ::Document* Document = nullptr;      // owned
    ::Signatures* Signatures = nullptr;  // owned
};

class OFD {
public:
    OFD() = default;
    ~OFD();
    OFD_NO_COPY(OFD);

    QString Version = QStringLiteral("1.0");
    QString DocType = QStringLiteral("OFD");
    QVector<DocBody*> DocBodies;  // owned; everything works on the first
};
