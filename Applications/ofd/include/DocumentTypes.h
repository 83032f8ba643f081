// One document: the entry file named by a document body's DocRoot, with its
// pages, resources, outlines, annotations, attachments and custom tags.
#pragma once

#include <QMap>
#include <QString>
#include <QVector>

#include "Annotations.h"
#include "Attachments.h"
#include "CustomTags.h"
#include "DefinitionTypes.h"
#include "Extensions.h"
#include "PageTypes.h"
#include "ResTypes.h"

class PageArena;

class CT_Page {
public:
    int ID = -1;
    QString BaseLoc;
    QString BaseLocPath;
};

class CT_TemplatePage {
public:
    int ID = -1;
    QString Name;
    QString ZOrder;
    QString BaseLoc;
    QString BaseLocPath;
};

class CT_CommonData {
public:
    CT_CommonData() = default;
    ~CT_CommonData();
    OFD_NO_COPY(CT_CommonData);

    int MaxUnitID = 0;
    CT_PageArea* PageArea = nullptr;  // owned
    QVector<ST_Loc> PublicRes;
    QVector<ST_Loc> DocumentRes;
    QVector<CT_TemplatePage*> TemplatePages;  // owned
    int DefaultCS = -1;
};

class CT_OutlineElem {
public:
    CT_OutlineElem() = default;
    ~CT_OutlineElem();
    OFD_NO_COPY(CT_OutlineElem);

    QString Title;
    int Count = 0;
    bool Expanded = true;
    QVector<CT_Action*> Actions;             // owned; never filled
    QVector<CT_OutlineElem*> OutlineElems;   // owned
};

class Print {
public:
    bool Printable = true;
    int Copies = -1;
};

class ValidPeriod {
public:
    QString StartDate;
    QString EndDate;
};

class CT_Permission {
public:
    CT_Permission() = default;
    ~CT_Permission();
    OFD_NO_COPY(CT_Permission);

    bool Edit = true;
    bool Annot = true;
    bool Export = true;
    bool Signature = true;
    bool Watermark = true;
    bool PrintScreen = true;
    ::Print* Print = nullptr;              // owned
    ::ValidPeriod* ValidPeriod = nullptr;  // owned
};

class CT_VPreferences {
public:
    QString PageMode = QStringLiteral("None");
    QString PageLayout = QStringLiteral("OneColumn");
    QString TabDisplay = QStringLiteral("DocTitle");
    bool HideToolbar = false;
    bool HideMenubar = false;
    bool HideWindowUI = false;
    QString ZoomMode = QStringLiteral("Default");
    double Zoom = 0;
};

class CT_Bookmark {
public:
    CT_Bookmark() = default;
    ~CT_Bookmark();
    OFD_NO_COPY(CT_Bookmark);

    QString Name;
    CT_Dest* Dest = nullptr;  // owned
};

class Document {
public:
    Document() = default;
    ~Document();
    OFD_NO_COPY(Document);

    CT_CommonData* CommonData = nullptr;  // owned
    QVector<CT_Page*> Pages;              // owned; the index is the page index
    QVector<CT_OutlineElem*> Outlines;    // owned
    CT_Permission* Permissions = nullptr;  // owned; never filled
    QVector<CT_Action*> Actions;          // owned; never filled
    CT_VPreferences* VPreferences = nullptr;  // owned; never filled
    QVector<CT_Bookmark*> Bookmarks;      // owned; never filled
    QVector<PageAnnot*> Annotations;      // owned
    QVector<CT_Attachment*> Attachments;  // owned
    QVector<CT_Extension*> Extensions;    // owned; never filled
    QVector<CustomTag*> CustomTags;       // owned
    QString AnnotationsLoc, AnnotationsPath;
    QString CustomTagsLoc, CustomTagsPath;
    QString AttachmentsLoc, AttachmentsPath;
    QString ExtensionsLoc, ExtensionsPath;
    QMap<int, Page*> PageMap;                        // by page index; owned
    QMap<int, CT_ColorSpace*> ColorSpaces;           // owned
    QMap<int, CT_DrawParm*> DrawParams;              // owned
    QMap<int, CT_VectorG*> CompositeGraphicUnits;    // owned
    QMap<int, CT_MultiMedia*> MultiMedias;           // owned
    QMap<int, CT_Font*> Fonts;                       // owned
    QMap<int, Page*> TemplatePageMap;                // by template ID; owned (values may be null)
    PageArena* PageObjects = nullptr;  // owned; where the pages' objects are made, freed after them
};
