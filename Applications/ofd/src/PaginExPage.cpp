// Page files: the page area at open, templates and layers when shown.
#include "ContentReaders.h"
#include "PageArena.h"
#include "PaginExImpl.h"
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
    if (!Load(path, xml))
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

// The objects read so far of the page this thread reads; null outside a
// page (composite graphics of the resources count for the document only).
thread_local qint64* t_pageObjects = nullptr;

// One object (or page block) from the document's budget; one page holds at
// most DocumentBudget::kPageObjects of them.
bool TakeObject(PaginImpl* impl)
{
    if (t_pageObjects && *t_pageObjects >= DocumentBudget::kPageObjects) {
        impl->NotePassed(DocumentBudget::OBJECTS);
        return false;
    }
    if (!impl->Take(DocumentBudget::OBJECTS, 1))
        return false;
    if (t_pageObjects)
        ++*t_pageObjects;
    return true;
}

// What an object takes from the document's budget: itself and its text.
bool TakeBudget(PaginImpl* impl, const CT_GraphicUnit* unit)
{
    if (!TakeObject(impl))
        return false;
    if (unit->UnitType != CT_GraphicUnit::UNIT_TEXT)
        return true;
    qint64 characters = 0;
    for (const TextCode* code : static_cast<const CT_Text*>(unit)->TextCodes)
        characters += code ? code->Text.size() : 0;
    if (impl->Take(DocumentBudget::CHARACTERS, characters))
        return true;
    impl->GiveBack(DocumentBudget::OBJECTS, 1);
    if (t_pageObjects)
        --*t_pageObjects;
    return false;
}

} // namespace

void ReadBlock(PaginImpl* impl, CT_PageBlock* block, const XMLElement* elem, int drawParam, int depth)
{
    for (const XMLElement* o = elem->FirstChildElement(); o; o = o->NextSiblingElement()) {
        if (!strcmp(o->Name(), "ofd:PageBlock")) {
            if (depth >= kMaxBlockDepth)
                continue;
            if (!TakeObject(impl))
                return;
            PageBlock* inner = new PageBlock;
            inner->ID = Int(o, "ID");
            inner->Position = block->GraphicUnits.size();
            ReadBlock(impl, inner, o, drawParam, depth + 1);
            block->PageBlocks.append(inner);
            continue;
        }
        CT_GraphicUnit* unit = ReadObject(o);
        if (!unit)
            continue;
        if (!TakeBudget(impl, unit)) {
            delete unit;
            return;
        }
        if (unit->DrawParam == 0)
            unit->DrawParam = drawParam;
        block->GraphicUnits.append(unit);
    }
}

namespace {

void ReadContent(PaginImpl* impl, Page* page, const XMLElement* root)
{
    qint64 objects = 0;
    t_pageObjects = &objects;
    struct Done {
        ~Done() { t_pageObjects = nullptr; }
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

Page* PaginImpl::ReadPage(const QString& path)
{
    XMLDocument xml(true, tinyxml2::PRESERVE_WHITESPACE);
    if (!Load(path, xml))
        return nullptr;
    Page* page = new Page;
    page->Area = GetArea(Root(xml)->FirstChildElement("ofd:Area"));
    ReadContent(this, page, Root(xml));
    return page;
}

void PaginImpl::ReadPageContent(Page* page, const QString& path)
{
    XMLDocument xml(true, tinyxml2::PRESERVE_WHITESPACE);
    if (page && Load(path, xml))
        ReadContent(this, page, Root(xml));
}

void PaginImpl::ReadPageContent(int page)
{
    Document* doc = FirstDocument();
    if (!doc || page < 0 || page >= doc->Pages.size())
        return;
    Page* target = doc->PageMap.value(page, nullptr);
    PageArena::Scope objects(doc->PageObjects);
    if (target)
        ReadPageContent(target, doc->Pages[page]->BaseLocPath);
}

Page* PaginImpl::GetPage(int page)
{
    Document* doc = FirstDocument();
    if (!doc || page < 0 || page >= doc->Pages.size())
        return nullptr;
    if (Page* stored = doc->PageMap.value(page, nullptr))
        return stored;
    PageArena::Scope objects(doc->PageObjects);
    Page* read = ReadPage(doc->Pages[page]->BaseLocPath);
    if (!read)
        return nullptr;
    read->ID = doc->Pages[page]->ID;
    doc->PageMap.insert(page, read);
    return read;
}
