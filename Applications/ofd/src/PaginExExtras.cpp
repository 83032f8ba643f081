// Annotation, attachment and custom tag lists of a document.
#include <QRegularExpression>

#include <map>
#include <memory>

#include "ContentReaders.h"
#include "PageTypes.h"
#include "PaginExImpl.h"
#include "ParseCharge.h"
#include "XmlValues.h"

using namespace XmlValues;

namespace {

// The leading decimal number of a text, as C's conversions read it (leading
// white space skipped, reading stops at the first character that does not
// fit); 0 when there is none. Independent of the process locale.
double LeadingNumber(const QString& text, bool integer)
{
    static const QRegularExpression real(QStringLiteral("^\\s*([+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?)"));
    static const QRegularExpression whole(QStringLiteral("^\\s*([+-]?\\d+)"));
    // Only the matched part is converted: "12.5pt" gives 12.5, or 12 when integer is set, while
    // ".5" has no whole number and gives 0.
    QRegularExpressionMatch match = (integer ? whole : real).match(text);
    return match.hasMatch() ? match.captured(1).toDouble() : 0;
}

// loc gets the text as it stands in the file, path the absolute file it leads to, counted from
// base, the file that holds the element. A location that leads out of the package leaves path
// empty. When the element is missing, both keep their former values.
void ReadLocation(PaginImpl* impl, const XMLElement* parent, const char* name, const QString& base,
                  QString& loc, QString& path)
{
    if (const XMLElement* e = parent->FirstChildElement(name)) {
        loc = Text(e);
        path = loc;
        impl->LoadedPath(base, path);
    }
}

} // namespace

// Makes one PageAnnot for each page entry of the list file and lets ReadAnnotation fill it from
// the file the entry names. When the list cannot be loaded, the document is left as it was.
void PaginImpl::ReadAnnotations(Document* doc)
{
    XMLDocument xml(true, tinyxml2::PRESERVE_WHITESPACE);
    ParseCharge parse(this);
    if (!parse.Load(doc->AnnotationsPath, xml))
        return;
    // Each annotation file is parsed once, whatever number of entries name it.
    std::map<QString, std::unique_ptr<ParsedFile>> files;
    for (const XMLElement* p = Root(xml)->FirstChildElement("ofd:Page"); p; p = p->NextSiblingElement("ofd:Page")) {
        PageAnnot* entry = new PageAnnot;
        entry->PageID = Int(p, "PageID");
        if (p->FirstChildElement("ofd:FileLoc")) {
            ReadLocation(this, p, "ofd:FileLoc", doc->AnnotationsPath, entry->FileLoc, entry->FileLocPath);
            // The map is keyed by the resolved path, so two spellings of one location share a
            // parse. A file that failed to load keeps its place as well and is not tried again.
            std::unique_ptr<ParsedFile>& file = files[entry->FileLocPath];
            if (!file)
                file.reset(new ParsedFile(this, entry->FileLocPath));
            if (file->loaded)
                ReadAnnotation(entry, Root(file->xml));
        }
        // Kept even when its file is missing or could not be loaded; ReadAppearances passes over
        // entries without annotations.
        doc->Annotations.append(entry);
    }
}

// Appends in file order without gaps. When the budget runs out, the annotations read so far stay,
// so entry->Annots always matches the first elements of the file; ReadAppearances pairs the two by
// position and relies on this.
void PaginImpl::ReadAnnotation(PageAnnot* entry, const XMLElement* root)
{
    for (const XMLElement* a = root->FirstChildElement("ofd:Annot"); a; a = a->NextSiblingElement("ofd:Annot")) {
        // Every annotation counts as an object of the document: a file that
        // many entries name costs no more than its annotations once each.
        if (!Take(DocumentBudget::OBJECTS, 1))
            return;
        Annot* annot = new Annot;
        annot->ID = Int(a, "ID");
        annot->Type = Attr(a, "Type");
        annot->Creator = Attr(a, "Creator");
        annot->LastModDate = Attr(a, "LastModDate");
        annot->Subtype = Attr(a, "Subtype");
        annot->Visible = XmlBool(a, "Visible", true);
        annot->Print = XmlBool(a, "Print", true);
        annot->NoZoom = XmlBool(a, "NoZoom", false);
        annot->NoRotate = XmlBool(a, "NoRotate", false);
        annot->ReadOnly = XmlBool(a, "ReadOnly", true);
        annot->Remark = Attr(a, "Remark");
        if (const XMLElement* params = a->FirstChildElement("ofd:Parameters"))
            for (const XMLElement* p = params->FirstChildElement("ofd:Parameter"); p;
                 p = p->NextSiblingElement("ofd:Parameter"))
                annot->Parameters.insert(Attr(p, "Name"), Text(p));
        entry->Annots.append(annot);
    }
}

// Reads the appearances for one page only, parsing its annotation files again, since the list made
// by ReadAnnotations keeps no XML. The parsed files are freed on return.
void PaginImpl::ReadAppearances(const Document* doc, Page* page, PageCharges* charges)
{
    // The annotations drawn are those the list read at open holds (the same
    // elements, in the same order), each file parsed once for the page.
    std::map<QString, std::unique_ptr<ParsedFile>> files;
    for (const PageAnnot* entry : doc->Annotations) {
        if (!entry || entry->PageID != page->ID || entry->Annots.isEmpty())
            continue;
        std::unique_ptr<ParsedFile>& file = files[entry->FileLocPath];
        if (!file)
            file.reset(new ParsedFile(this, entry->FileLocPath));
        if (!file->loaded)
            continue;
        const XMLElement* a = Root(file->xml)->FirstChildElement("ofd:Annot");
        // i and a must advance together, also past annotations that are skipped: if the first is
        // hidden, the second element still meets Annots[1]. The bound on i leaves out elements
        // beyond those the budget let ReadAnnotation take.
        for (int i = 0; a && i < entry->Annots.size(); ++i, a = a->NextSiblingElement("ofd:Annot")) {
            const XMLElement* shown = a->FirstChildElement("ofd:Appearance");
            if (!entry->Annots[i]->Visible || !shown)
                continue;
            Appearance* appearance = new Appearance;
            appearance->Boundary = Box(shown->Attribute("Boundary"));
            appearance->Content = new PageBlock;
            // An appearance joins the page only when its content was read. On failure it is
            // deleted and the rest are not tried, while those appended before stay.
            if (!ReadPageBlock(this, appearance->Content, shown, charges)) {
                delete appearance;
                return;
            }
            page->Appearances.append(appearance);
        }
    }
}

// Reads the attachment list into the document. The attached files themselves are not opened here;
// only their locations are resolved, counted from the list file.
void PaginImpl::ReadAttachments(Document* doc)
{
    XMLDocument xml(true, tinyxml2::PRESERVE_WHITESPACE);
    ParseCharge parse(this);
    if (!parse.Load(doc->AttachmentsPath, xml))
        return;
    for (const XMLElement* a = Root(xml)->FirstChildElement("ofd:Attachment"); a;
         a = a->NextSiblingElement("ofd:Attachment")) {
        CT_Attachment* attachment = new CT_Attachment;
        double id = LeadingNumber(Attr(a, "ID"), true);
        // Limited before the cast, because converting a double outside int's range is undefined:
        // "99999999999" becomes 2147483647.
        attachment->ID = static_cast<int>(qBound(double(INT_MIN), id, double(INT_MAX)));
        attachment->Name = Attr(a, "Name");
        attachment->Format = Attr(a, "Format");
        attachment->CreationDate = Attr(a, "CreationDate");
        attachment->ModDate = Attr(a, "ModDate");
        // The size may have a fraction, so it is read as a real number; a unit written after it is
        // ignored.
        attachment->Size = LeadingNumber(Attr(a, "Size"), false);
        attachment->Visible = XmlBool(a, "Visible", true);
        attachment->Usage = Attr(a, "Usage");
        ReadLocation(this, a, "ofd:FileLoc", doc->AttachmentsPath, attachment->FileLoc, attachment->FileLocPath);
        doc->Attachments.append(attachment);
    }
}

// Reads the list of custom tags. Both locations of a tag, its file and its schema, are counted
// from the list file, and one that is absent leaves its two strings as they were made.
void PaginImpl::ReadCustomTags(Document* doc)
{
    XMLDocument xml(true, tinyxml2::PRESERVE_WHITESPACE);
    ParseCharge parse(this);
    if (!parse.Load(doc->CustomTagsPath, xml))
        return;
    for (const XMLElement* t = Root(xml)->FirstChildElement("ofd:CustomTag"); t;
         t = t->NextSiblingElement("ofd:CustomTag")) {
        CustomTag* tag = new CustomTag;
        tag->TypeID = Attr(t, "TypeID");
        ReadLocation(this, t, "ofd:FileLoc", doc->CustomTagsPath, tag->FileLoc, tag->FileLocPath);
        ReadLocation(this, t, "ofd:SchemaLoc", doc->CustomTagsPath, tag->SchemaLoc, tag->SchemaLocPath);
        doc->CustomTags.append(tag);
    }
}
