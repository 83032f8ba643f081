// Page files: the page area at open, templates and layers when shown.
#include <QMutexLocker>

#include "ContentReaders.h"
#include "PageArena.h"
#include "PaginExImpl.h"
#include "ParseCharge.h"
#include "XmlValues.h"

using namespace XmlValues;

CT_PageArea* PaginImpl::GetArea(const XMLElement* elem)
{
    if (!elem)
        return nullptr;
    CT_PageArea* area = new CT_PageArea;
    area->PhysicalBox = Box(RawText(elem->FirstChildElement("ofd:PhysicalBox")));
    area->ApplicationBox = Box(RawText(elem->FirstChildElement("ofd:ApplicationBox")));
    area->ContentBox = Box(RawText(elem->FirstChildElement("ofd:ContentBox")));
    area->BleedBox = Box(RawText(elem->FirstChildElement("ofd:BleedBox")));
    return area;
}

Page* PaginImpl::PreReadPage(const QString& path)
{
    // Most page files write their area first: then only the file's head is
    // parsed. Anything else is parsed whole.
    QByteArray head;
    if (AreaHead(path, &head)) {
        XMLDocument xml(true, tinyxml2::PRESERVE_WHITESPACE);
        if (xml.Parse(head.constData(), static_cast<size_t>(head.size())) == tinyxml2::XML_SUCCESS &&
            xml.RootElement()) {
            Page* page = new Page;
            page->Area = GetArea(Root(xml)->FirstChildElement("ofd:Area"));
            return page;
        }
    }
    XMLDocument xml(true, tinyxml2::PRESERVE_WHITESPACE);
    ParseCharge parse(this);
    if (!parse.Load(path, xml))
        return nullptr;
    Page* page = new Page;
    page->Area = GetArea(Root(xml)->FirstChildElement("ofd:Area"));
    return page;
}

namespace {

// Page blocks nested deeper than this are dropped with their content.
const int kMaxBlockDepth = 64;

CT_GraphicUnit* ReadObject(const XMLElement* o)
{
    const char* name = o->Name();
    if (!strcmp(name, "ofd:TextObject"))
        return GetTextObject(o);
    if (!strcmp(name, "ofd:PathObject"))
        return GetPathObject(o);
    if (!strcmp(name, "ofd:ImageObject"))
        return GetImageObject(o);
    if (!strcmp(name, "ofd:CompositeObject"))
        return GetmCompositeObject(o);
    return nullptr;
}

// What the page this thread reads has taken so far; null outside a page
// (composite graphics of the resources count for the document only).
thread_local PageCharges* t_page = nullptr;

// One object (or page block) from the document's budget; one page holds at
// most DocumentBudget::kPageObjects of them.
bool TakeObject(PaginImpl* impl)
{
    if (t_page && t_page->taken[DocumentBudget::OBJECTS] >= DocumentBudget::kPageObjects) {
        impl->NotePassed(DocumentBudget::OBJECTS);
        return false;
    }
    if (!impl->Take(DocumentBudget::OBJECTS, 1))
        return false;
    if (t_page)
        ++t_page->taken[DocumentBudget::OBJECTS];
    return true;
}

void GiveObject(PaginImpl* impl)
{
    impl->GiveBack(DocumentBudget::OBJECTS, 1);
    if (t_page)
        --t_page->taken[DocumentBudget::OBJECTS];
}

// An object's text or path data from the document's budget.
bool TakeData(PaginImpl* impl, const CT_GraphicUnit* unit)
{
    DocumentBudget::Kind kind = DocumentBudget::CHARACTERS;
    qint64 n = 0;
    if (unit->UnitType == CT_GraphicUnit::UNIT_TEXT) {
        for (const TextCode* code : static_cast<const CT_Text*>(unit)->TextCodes)
            n += code ? code->Text.size() : 0;
    } else if (unit->UnitType == CT_GraphicUnit::UNIT_PATH) {
        kind = DocumentBudget::PATHS;
        n = static_cast<const CT_Path*>(unit)->AbbreviatedData.size();
    }
    if (n == 0)
        return true;
    if (!impl->Take(kind, n))
        return false;
    if (t_page)
        t_page->taken[kind] += n;
    return true;
}

} // namespace

void ReadBlock(PaginImpl* impl, CT_PageBlock* block, const XMLElement* elem, int drawParam, int depth)
{
    for (const XMLElement* o = elem->FirstChildElement(); o; o = o->NextSiblingElement()) {
        if (!strcmp(o->Name(), "ofd:PageBlock")) {
            if (depth >= kMaxBlockDepth)
                continue;
            if (!TakeObject(impl))
                continue;
            PageBlock* inner = new PageBlock;
            inner->ID = Int(o, "ID");
            inner->Position = block->GraphicUnits.size();
            ReadBlock(impl, inner, o, drawParam, depth + 1);
            block->PageBlocks.append(inner);
            continue;
        }
        // Its place is taken before the object is read; a refused object
        // leaves only itself out: the next may still fit.
        if (!TakeObject(impl))
            continue;
        CT_GraphicUnit* unit = ReadObject(o);
        if (!unit || !TakeData(impl, unit)) {
            delete unit;
            GiveObject(impl);
            continue;
        }
        if (unit->DrawParam == 0)
            unit->DrawParam = drawParam;
        block->GraphicUnits.append(unit);
    }
}

namespace {

void ReadContent(PaginImpl* impl, Page* page, const XMLElement* root, PageCharges* charges)
{
    PageCharges own;
    t_page = charges ? charges : &own;
    struct Done {
        ~Done() { t_page = nullptr; }
    } done;
    for (const XMLElement* t = root->FirstChildElement("ofd:Template"); t; t = t->NextSiblingElement("ofd:Template")) {
        Template* tpl = new Template;
        tpl->TemplateID = Int(t, "TemplateID");
        tpl->ZOrder = Attr(t, "ZOrder");
        page->Templates.append(tpl);
    }
    const XMLElement* content = root->FirstChildElement("ofd:Content");
    if (!content)
        return;
    for (const XMLElement* l = content->FirstChildElement("ofd:Layer"); l; l = l->NextSiblingElement("ofd:Layer")) {
        Layer* layer = new Layer;
        layer->ID = Int(l, "ID");
        layer->Type = Attr(l, "Type");
        layer->DrawParam = Int(l, "DrawParam");
        ReadBlock(impl, layer, l, layer->DrawParam, 0);
        page->Layers.append(layer);
    }
}

} // namespace

Page* PaginImpl::ReadPage(const QString& path, PageCharges* charges)
{
    XMLDocument xml(true, tinyxml2::PRESERVE_WHITESPACE);
    ParseCharge parse(this);
    if (!parse.Load(path, xml))
        return nullptr;
    Page* page = new Page;
    page->Area = GetArea(Root(xml)->FirstChildElement("ofd:Area"));
    ReadContent(this, page, Root(xml), charges);
    return page;
}

void PaginImpl::ReadPageContent(Page* page, const QString& path, PageCharges* charges)
{
    XMLDocument xml(true, tinyxml2::PRESERVE_WHITESPACE);
    ParseCharge parse(this);
    if (page && parse.Load(path, xml))
        ReadContent(this, page, Root(xml), charges);
}

void PaginImpl::ReadPageContent(int page)
{
    Document* doc = FirstDocument();
    if (!doc || page < 0 || page >= doc->Pages.size())
        return;
    Page* target = doc->PageMap.value(page, nullptr);
    if (!target)
        return;
    // Read anew: what an earlier reading took goes back first.
    ReleasePageContent(page);
    PageCharges charges;
    {
        PageArena::Scope objects(doc->PageObjects);
        ReadPageContent(target, doc->Pages[page]->BaseLocPath, &charges);
    }
    QMutexLocker lock(&m_resMutex);
    m_pageCharges.insert(page, charges);
}

void PaginImpl::ReleasePageContent(int page)
{
    Document* doc = FirstDocument();
    Page* target = doc ? doc->PageMap.value(page, nullptr) : nullptr;
    if (!target)
        return;
    qDeleteAll(target->Templates);
    target->Templates.clear();
    qDeleteAll(target->Layers);
    target->Layers.clear();
    PageCharges charges;
    {
        QMutexLocker lock(&m_resMutex);
        charges = m_pageCharges.take(page);
    }
    for (int kind = 0; kind < DocumentBudget::KINDS; ++kind)
        if (charges.taken[kind])
            GiveBack(static_cast<DocumentBudget::Kind>(kind), charges.taken[kind]);
}

Page* PaginImpl::GetPage(int page)
{
    Document* doc = FirstDocument();
    if (!doc || page < 0 || page >= doc->Pages.size())
        return nullptr;
    if (Page* stored = doc->PageMap.value(page, nullptr))
        return stored;
    PageCharges charges;
    Page* read = nullptr;
    {
        PageArena::Scope objects(doc->PageObjects);
        read = ReadPage(doc->Pages[page]->BaseLocPath, &charges);
    }
    if (!read)
        return nullptr;
    read->ID = doc->Pages[page]->ID;
    doc->PageMap.insert(page, read);
    QMutexLocker lock(&m_resMutex);
    m_pageCharges.insert(page, charges);
    return read;
}
