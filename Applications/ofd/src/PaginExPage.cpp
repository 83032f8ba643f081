// Page files: the page area at open, templates and layers when shown.
#include <QMutexLocker>

#include "ContentReaders.h"
#include "ModelWeight.h"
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

namespace {

// What one pre-read may parse, from no budget: pre-reads run on several
// threads at once, and a charge taken there would make what the budget
// leaves out depend on which thread came first. Far above a page's area and
// most page files (a page of 10,000 objects).
const qint64 kPreReadNodes = 1 << 16;

} // namespace

PaginImpl::PreReadResult PaginImpl::PreReadPage(const QString& path)
{
    // Most page files write their area first: then only the file's head is
    // parsed. Anything else is parsed whole.
    PreReadResult result;
    QByteArray head;
    if (AreaHead(path, &head)) {
        XMLDocument xml(true, tinyxml2::PRESERVE_WHITESPACE);
        if (xml.Parse(head.constData(), static_cast<size_t>(head.size())) == tinyxml2::XML_SUCCESS &&
            xml.RootElement()) {
            result.page = new Page;
            result.page->Area = GetArea(Root(xml)->FirstChildElement("ofd:Area"));
            return result;
        }
    }
    XMLDocument xml(true, tinyxml2::PRESERVE_WHITESPACE);
    qint64 cost = 0;
    const bool loaded = XmlValues::Load(path, xml, [&cost, &result](qint64 n) {
        cost += n;
        result.deferred = cost > kPreReadNodes;
        return !result.deferred;
    });
    if (loaded) {
        result.page = new Page;
        result.page->Area = GetArea(Root(xml)->FirstChildElement("ofd:Area"));
    }
    return result;
}

Page* PaginImpl::ReadArea(const QString& path)
{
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

// Charges what this thread reads to a page while it lives.
struct PageScope {
    explicit PageScope(PageCharges* charges) { t_page = charges; }
    ~PageScope() { t_page = nullptr; }
    OFD_NO_COPY(PageScope);
};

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

// What an object keeps (its text, path data and structure, its clip areas
// among them) from the document's budget.
bool TakeKept(PaginImpl* impl, const CT_GraphicUnit* unit)
{
    const ModelWeight weight = ModelWeight::Of(unit);
    if (!impl->TakeWeight(weight))
        return false;
    if (t_page) {
        t_page->taken[DocumentBudget::CHARACTERS] += weight.characters;
        t_page->taken[DocumentBudget::PATHS] += weight.paths;
        t_page->taken[DocumentBudget::NODES] += weight.nodes;
    }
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
        if (!unit || !TakeKept(impl, unit)) {
            delete unit;
            GiveObject(impl);
            continue;
        }
        if (unit->DrawParam == 0)
            unit->DrawParam = drawParam;
        block->GraphicUnits.append(unit);
    }
}

bool ReadPageBlock(PaginImpl* impl, CT_PageBlock* block, const XMLElement* elem, PageCharges* charges)
{
    PageScope scope(charges);
    if (!TakeObject(impl))
        return false;
    ReadBlock(impl, block, elem, 0, 0);
    return true;
}

namespace {

void ReadContent(PaginImpl* impl, Page* page, const XMLElement* root, PageCharges* charges)
{
    PageCharges own;
    PageScope scope(charges ? charges : &own);
    for (const XMLElement* t = root->FirstChildElement("ofd:Template"); t; t = t->NextSiblingElement("ofd:Template")) {
        // Each template named is a node of the budget: past it, the page
        // names no more (a template named many times is drawn as often).
        ModelWeight weight;
        weight.nodes = 1;
        if (!impl->TakeWeight(weight))
            break;
        t_page->taken[DocumentBudget::NODES] += 1;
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
        ReadAppearances(doc, target, &charges);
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
    qDeleteAll(target->Appearances);
    target->Appearances.clear();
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
        if (read) {
            read->ID = doc->Pages[page]->ID;
            ReadAppearances(doc, read, &charges);
        }
    }
    if (!read)
        return nullptr;
    doc->PageMap.insert(page, read);
    QMutexLocker lock(&m_resMutex);
    m_pageCharges.insert(page, charges);
    return read;
}
