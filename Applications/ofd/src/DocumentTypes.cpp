/*
 * Destructors of the document tree: each object deletes what its pointers and lists hold, and
 * Document, the root, takes down pages, resources, annotations and the rest in one pass.
 */
#include "DocumentTypes.h"

#include <QSet>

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
    // Template entries naming one file share its page.
    const QList<Page*> templates = TemplatePageMap.values();
    // The set keeps one of each pointer: with IDs 5 and 9 mapped to one page, deleting the map's
    // values directly would delete that page twice.
    qDeleteAll(QSet<Page*>(templates.begin(), templates.end()));
    qDeleteAll(Fonts);
    qDeleteAll(Annotations);
    qDeleteAll(Attachments);
    qDeleteAll(Extensions);
    qDeleteAll(CustomTags);
    delete PageObjects;  // after everything that may hold a page object
}
