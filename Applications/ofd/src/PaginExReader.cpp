// Package entry file and document entry files.
#include <QFuture>
#include <QMutexLocker>
#include <QVector>
#include <QtConcurrent>

#include "PageArena.h"
#include "PaginExImpl.h"
#include "ParseCharge.h"
#include "XmlValues.h"

using namespace XmlValues;

namespace {

// Nesting depth of outlines read; deeper entries are dropped.
const int kMaxOutlineDepth = 64;

// The pre-read of one page file, for QtConcurrent::mapped.
struct PreRead {
    using result_type = PaginImpl::PreReadResult;
    // Borrowed, not owned: pool threads call through it, so the reader has to outlive the mapped
    // tasks. ReadDocument sees to that by waiting for the future before it returns.
    PaginImpl* reader;
    PaginImpl::PreReadResult operator()(const QString& path) const { return reader->PreReadPage(path); }
};

} // namespace

// Fails only when the entry file cannot be loaded. What ReadDocument and ReadSignatures return is
// not looked at, so a body whose document does not load still takes its place in DocBodies, with
// its Document not set by this reader.
bool PaginImpl::ReadOFD()
{
    QString entry = QStringLiteral("OFD.xml");
    // Resolved with RelativePath, not LoadedPath, so the entry file is not recorded among the
    // files the document loads.
    RelativePath(m_strWorkDir, entry);
    XMLDocument xml(true, tinyxml2::PRESERVE_WHITESPACE);
    ParseCharge parse(this);
    if (!parse.Load(entry, xml))
        return false;
    const XMLElement* root = Root(xml);
    OFD* ofd = new OFD;
    ofd->Version = Attr(root, "Version");
    ofd->DocType = Attr(root, "DocType");
    for (const XMLElement* e = root->FirstChildElement("ofd:DocBody"); e; e = e->NextSiblingElement("ofd:DocBody")) {
        DocBody* body = new DocBody;
        if (const XMLElement* info = e->FirstChildElement("ofd:DocInfo")) {
            CT_DocInfo* docInfo = new CT_DocInfo;
            // Pairs each element name with the field it fills. An element that is absent leaves
            // its field as constructed.
            struct {
                const char* name;
                QString* field;
            } texts[] = {{"ofd:DocID", &docInfo->DocID},       {"ofd:Title", &docInfo->Title},
                         {"ofd:Author", &docInfo->Author},     {"ofd:Subject", &docInfo->Subject},
                         {"ofd:Abstract", &docInfo->Abstract}, {"ofd:CreationDate", &docInfo->CreationDate},
                         {"ofd:ModDate", &docInfo->ModDate},   {"ofd:DocUsage", &docInfo->DocUsage},
                         {"ofd:Creator", &docInfo->Creator},   {"ofd:CreatorVersion", &docInfo->CreatorVersion}};
            for (const auto& t : texts)
                if (const XMLElement* child = info->FirstChildElement(t.name))
                    *t.field = Text(child);
            if (const XMLElement* cover = info->FirstChildElement("ofd:Cover")) {
                docInfo->Cover = Text(cover);
                docInfo->CoverPath = docInfo->Cover;
                // The cover is only resolved, not recorded as loaded, so it does not enter the
                // coverage of signatures through this call.
                RelativePath(m_strWorkDir, docInfo->CoverPath);
            }
            if (const XMLElement* datas = info->FirstChildElement("ofd:CustomDatas")) {
                for (const XMLElement* d = datas->FirstChildElement("ofd:CustomData"); d;
                     d = d->NextSiblingElement("ofd:CustomData")) {
                    CustomData* data = new CustomData;
                    data->Name = Attr(d, "Name");
                    data->Value = Text(d);
                    docInfo->CustomDatas.append(data);
                }
            }
            body->DocInfo = docInfo;
        }
        // One after the other: what each takes from the budget, and so what
        // is left out, is the same on every open.
        if (const XMLElement* docRoot = e->FirstChildElement("ofd:DocRoot")) {
            body->DocRoot = Text(docRoot);
            body->DocRootPath = body->DocRoot;
            // Unlike the cover and the signature list, the document file is recorded as loaded, so
            // coverage counts it.
            LoadedPath(m_strWorkDir, body->DocRootPath);
            ReadDocument(body);
        }
        if (const XMLElement* list = e->FirstChildElement("ofd:Signatures")) {
            body->SignaturesLoc = Text(list);
            body->SignaturesPath = body->SignaturesLoc;
            RelativePath(m_strWorkDir, body->SignaturesPath);
            ReadSignatures(body);
        }
        ofd->DocBodies.append(body);
    }
    {
        QMutexLocker lock(&m_resMutex);
        // Comes after the last body, since reading any body may still claim IDs. The lock is
        // needed because m_ids is guarded by m_resMutex.
        m_ids.EndReading();
    }
    // Set last, when the tree is complete. Until then the readers work on the body or document
    // handed to them, not on m_pOfd.
    m_pOfd = ofd;
    return true;
}

// Builds the document in a fixed order: page entries, common data with its templates, outlines,
// resources, then annotations, attachments and custom tags, while the page areas are pre-read on
// the pool. Changing the order changes which parts are left out when the budget runs short. On a
// failed load body->Document is not touched.
bool PaginImpl::ReadDocument(DocBody* body)
{
    XMLDocument xml(true, tinyxml2::PRESERVE_WHITESPACE);
    ParseCharge parse(this);
    if (!parse.Load(body->DocRootPath, xml))
        return false;
    const XMLElement* root = Root(xml);
    Document* doc = new Document;
    // GetPage and ReadPageContent open a PageArena::Scope on this arena, so it has to exist before
    // a page's content is read.
    doc->PageObjects = new PageArena;
    ReadPageEntries(doc, root->FirstChildElement("ofd:Pages"), body->DocRootPath);
    // The page list is complete before any task that sees the document
    // starts. The pre-reads run in batches: one task per page would hand the
    // processor between threads hundreds of times for little work each.
    // Each page file is pre-read once, whatever number of entries name it.
    // They take nothing from the budget (see PreReadPage), so they may run
    // beside the rest; all else is read on this thread in a fixed order.
    QStringList pagePaths;
    // Index into pagePaths by path, while readAs holds one such index per page entry. Entries
    // naming files A, B, A give pagePaths {A, B} and readAs {0, 1, 0}.
    QHash<QString, int> firstOfPath;
    QVector<int> readAs;
    for (CT_Page* page : doc->Pages) {
        auto found = firstOfPath.constFind(page->BaseLocPath);
        if (found == firstOfPath.constEnd()) {
            found = firstOfPath.insert(page->BaseLocPath, pagePaths.size());
            pagePaths.append(page->BaseLocPath);
        }
        readAs.append(found.value());
    }
    QFuture<PreReadResult> preReads = QtConcurrent::mapped(pagePaths, PreRead{this});

    if (const XMLElement* common = root->FirstChildElement("ofd:CommonData"))
        doc->CommonData = ReadCommonData(doc, common, body->DocRootPath);
    ReadOutLines(root->FirstChildElement("ofd:Outlines"), doc);
    // ReadAllRes is given only the body, so the document is attached first. By now ReadCommonData
    // has filled the PublicRes and DocumentRes lists.
    body->Document = doc;
    ReadAllRes(body);
    ReadDocumentLists(doc, root, body->DocRootPath);
    preReads.waitForFinished();
    // Page files too large for a pre-read of their own are read here, in
    // page order, within the budget.
    QVector<Page*> read(pagePaths.size(), nullptr);
    for (int k = 0; k < pagePaths.size(); ++k) {
        // Results keep the order of pagePaths, so result k belongs to path k whichever thread
        // finished first.
        const PreReadResult result = preReads.resultAt(k);
        // The page may be null either way: the file did not load, or ReadArea found no room in the
        // budget. PlacePages skips such entries.
        read[k] = result.deferred ? ReadArea(pagePaths[k]) : result.page;
    }
    PlacePages(doc, read, readAs);
    return true;
}

// A missing page list leaves the document without pages. An entry's position in doc->Pages is the
// page index used everywhere else, among them the keys of PageMap and m_pageCharges.
void PaginImpl::ReadPageEntries(Document* doc, const XMLElement* pages, const QString& docRoot)
{
    for (const XMLElement* p = pages ? pages->FirstChildElement("ofd:Page") : nullptr; p;
         p = p->NextSiblingElement("ofd:Page")) {
        // Stops instead of skipping, so the entries kept are an unbroken run from the start and
        // their indexes match the file. With room for 3 of 5 entries, pages 0 to 2 remain.
        if (!Take(DocumentBudget::PAGES, 1))
            break;
        CT_Page* page = new CT_Page;
        page->ID = Int(p, "ID");
        page->BaseLoc = Attr(p, "BaseLoc");
        page->BaseLocPath = page->BaseLoc;
        LoadedPath(docRoot, page->BaseLocPath);
        doc->Pages.append(page);
    }
}

void PaginImpl::ReadDocumentLists(Document* doc, const XMLElement* root, const QString& docRoot)
{
    // The array order is the reading order, and with it the order in which the lists draw on the
    // budget.
    const struct {
        const char* element;
        QString* loc;
        QString* path;
        void (PaginImpl::*reader)(Document*);
    } lists[] = {
        {"ofd:Annotations", &doc->AnnotationsLoc, &doc->AnnotationsPath, &PaginImpl::ReadAnnotations},
        {"ofd:Attachments", &doc->AttachmentsLoc, &doc->AttachmentsPath, &PaginImpl::ReadAttachments},
        {"ofd:CustomTags", &doc->CustomTagsLoc, &doc->CustomTagsPath, &PaginImpl::ReadCustomTags},
    };
    for (const auto& list : lists) {
        if (const XMLElement* e = root->FirstChildElement(list.element)) {
            *list.loc = Text(e);
            *list.path = *list.loc;
            // Has to come before the reader runs: it receives only the document and so depends on
            // the location stored there.
            LoadedPath(docRoot, *list.path);
            (this->*list.reader)(doc);
        }
    }
}

// Fills PageMap with pages that hold an ID and an area but no content yet; ReadPageContent adds
// that later. With readAs {0, 1, 0}, entries 0 and 1 get the pages read and entry 2 gets a new
// page with a copy of the first one's area. Separate objects matter because ReleasePageContent
// deletes content, and gives back charges, for one page index at a time.
void PaginImpl::PlacePages(Document* doc, const QVector<Page*>& read, const QVector<int>& readAs)
{
    // A file that several entries name gives each its own page object.
    QVector<bool> used(read.size(), false);
    for (int m = 0; m < readAs.size(); ++m) {
        Page* page = read[readAs[m]];
        // The entry stays in doc->Pages without a page in PageMap; GetPage then tries to read the
        // file whole when the page is asked for.
        if (!page)
            continue;
        if (used[readAs[m]]) {
            Page* shared = page;
            page = new Page;
            // Copied, so that the two pages do not point at one area object.
            page->Area = shared->Area ? new CT_PageArea(*shared->Area) : nullptr;
        }
        used[readAs[m]] = true;
        page->ID = doc->Pages[m]->ID;
        doc->PageMap.insert(m, page);
    }
}

CT_CommonData* PaginImpl::ReadCommonData(Document* doc, const XMLElement* common, const QString& docRoot)
{
    CT_CommonData* data = new CT_CommonData;
    // Keyed by resolved path, whereas templateLocations is keyed by the location as written.
    // Different spellings that resolve to one file therefore still share one page.
    QHash<QString, Page*> templateFiles;
    QHash<QString, QString> templateLocations;  // each location resolved once
    if (const XMLElement* e = common->FirstChildElement("ofd:MaxUnitID"))
        data->MaxUnitID = Text(e).toInt();
    if (const XMLElement* e = common->FirstChildElement("ofd:DefaultCS"))
        data->DefaultCS = Text(e).toInt();
    for (const XMLElement* t = common->FirstChildElement("ofd:TemplatePage"); t;
         t = t->NextSiblingElement("ofd:TemplatePage")) {
        // Of template pages sharing an ID, the first is drawn (and named);
        // each entry kept is a node of the budget.
        const Entry entry = TakeEntry(DefinedIds::TEMPLATE_PAGE, t, docRoot);
        if (entry == Entry::FULL)
            break;
        if (entry == Entry::REPEATED)
            continue;
        CT_TemplatePage* tpl = new CT_TemplatePage;
        tpl->ID = Int(t, "ID");
        tpl->Name = Attr(t, "Name");
        tpl->BaseLoc = Attr(t, "BaseLoc");
        auto resolved = templateLocations.constFind(tpl->BaseLoc);
        if (resolved == templateLocations.constEnd()) {
            QString path = tpl->BaseLoc;
            LoadedPath(docRoot, path);
            resolved = templateLocations.insert(tpl->BaseLoc, path);
        }
        tpl->BaseLocPath = resolved.value();
        tpl->ZOrder = Attr(t, "ZOrder");
        data->TemplatePages.append(tpl);
        ReadTemplate(doc, tpl, &templateFiles);
    }
    data->PageArea = GetArea(common->FirstChildElement("ofd:PageArea"));
    const struct {
        const char* name;
        QVector<ST_Loc>* list;
    } resources[] = {{"ofd:PublicRes", &data->PublicRes}, {"ofd:DocumentRes", &data->DocumentRes}};
    for (const auto& l : resources) {
        for (const XMLElement* r = common->FirstChildElement(l.name); r; r = r->NextSiblingElement(l.name)) {
            // Both members start as the text written in the file; LoadedPath then rewrites LocPath
            // in place and the other keeps the original.
            ST_Loc loc{Text(r), Text(r)};
            LoadedPath(docRoot, loc.LocPath);
            l.list->append(loc);
        }
    }
    return data;
}

void PaginImpl::ReadTemplate(Document* doc, const CT_TemplatePage* tpl, QHash<QString, Page*>* files)
{
    // Entries naming one file share its page, read once.
    auto found = files->constFind(tpl->BaseLocPath);
    // No charges are passed, so what a template takes from the budget stays taken until Close,
    // unlike a page's content, which ReleasePageContent gives back.
    Page* page = found != files->constEnd() ? found.value() : ReadPage(tpl->BaseLocPath);
    // A null page is stored too, so a file that failed to load is not parsed again for the next
    // entry naming it.
    files->insert(tpl->BaseLocPath, page);
    // Several IDs can map to the same page object, so code that frees or changes a page found here
    // must allow for its other entries.
    doc->TemplatePageMap.insert(tpl->ID, page);
}

void PaginImpl::ReadOutLines(const XMLElement* outlines, Document* doc)
{
    if (!outlines)
        return;
    for (const XMLElement* e = outlines->FirstChildElement("ofd:OutlineElem"); e;
         e = e->NextSiblingElement("ofd:OutlineElem"))
        doc->Outlines.append(ReadOutLine(e));
}

// Recursive, with depth 0 for a top-level entry; the limit bounds the call stack however deeply
// the file nests.
CT_OutlineElem* PaginImpl::ReadOutLine(const XMLElement* elem, int depth)
{
    CT_OutlineElem* outline = new CT_OutlineElem;
    outline->Title = Attr(elem, "Title");
    outline->Count = Int(elem, "Count");
    outline->Expanded = XmlBool(elem, "Expanded", true);
    // The entry at the limit is itself kept, only its children are not read: depths 0 to 64 appear
    // in the tree, and an entry at depth 65 is dropped with all below it.
    if (depth >= kMaxOutlineDepth)
        return outline;
    for (const XMLElement* e = elem->FirstChildElement("ofd:OutlineElem"); e;
         e = e->NextSiblingElement("ofd:OutlineElem"))
        outline->OutlineElems.append(ReadOutLine(e, depth + 1));
    return outline;
}
