#include "DocumentTypes.h"

#include "PageArena.h"

CT_CommonData::~CT_CommonData()
{
    delete PageArea;
    qDeleteAll(TemplatePages);
}

CT_OutlineElem::~CT_OutlineElem()
{
    qDeleteAll(Actions);
    qDeleteAll(OutlineElems);
}

CT_Permission::~CT_Permission()
{
    delete Print;
    delete ValidPeriod;
}

CT_Bookmark::~CT_Bookmark()
{
    delete Dest;
}

Document::~Document()
{
    delete CommonData;
    delete Permissions;
    delete VPreferences;
    qDeleteAll(Pages);
    qDeleteAll(Actions);
    qDeleteAll(Bookmarks);
    qDeleteAll(Outlines);
    qDeleteAll(PageMap);
    qDeleteAll(ColorSpaces);
    qDeleteAll(DrawParams);
    qDeleteAll(CompositeGraphicUnits);
    qDeleteAll(MultiMedias);
    qDeleteAll(TemplatePageMap);
    qDeleteAll(Fonts);
    qDeleteAll(Annotations);
    qDeleteAll(Attachments);
    qDeleteAll(Extensions);
    qDeleteAll(CustomTags);
    delete PageObjects;  // after everything that may hold a page object
}
