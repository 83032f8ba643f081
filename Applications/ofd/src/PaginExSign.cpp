// Adding a seal signature to the open package and packing it again.
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "PackageZip.h"
#include "PaginExImpl.h"
#include "SignMethods.h"
#include "TLog.h"
#include "XmlValues.h"

using namespace XmlValues;

// Lays out seal stamps on chosen pages, signs the unpacked package through a callback and packs it
// over the working copy. The Sign* entry points check the pages and build the stamps, then hand a
// new Signature to DoSignature. That gets the signature list, claims a folder, digests the
// package's files into Signature.xml, has that XML signed, and adds the entry to the list file
// before packing. Whatever the digests cover must be on disk in its final form before
// MakeReferences walks the folder. DoSignature owns the Signature it is given: it ends up in the
// list on success and is deleted on failure.
const char* const CheckMethod[kDigestModes] = {"1.3.14.3.2.26", "2.16.840.1.101.3.4.2.1", "1.2.156.10197.1.401"};
// Both tables are indexed by the digest mode, so their entries must stay in the same order.
// DoSignature checks the mode against kDigestModes before either is read.
const char* const SignatureMethod[kDigestModes] = {"1.2.840.113549.1.1.5", "1.2.840.113549.1.1.11",
                                                   "1.2.156.10197.1.501"};

namespace {

const char* const kOfdNamespace = "http://www.ofdspec.org/2016";
// Most Sign_N folders looked at for a free one.
const int kMaxSignFolders = 100000;

QString Number(double value)
{
    // Fixed notation keeps exponents out of the XML, and QString::number ignores the user's
    // locale, so the decimal sign stays a point: 30 becomes "30.0000".
    return QString::number(value, 'f', 4);
}

QString BoxText(const QRectF& box)
{
    return QStringList{Number(box.x()), Number(box.y()), Number(box.width()), Number(box.height())}.join(' ');
}

QByteArray Indented(const XMLDocument& doc)
{
    tinyxml2::XMLPrinter printer(nullptr, false);
    doc.Print(&printer);
    // CStrSize counts the terminating null, which must not reach the file. The bytes are copied,
    // so they outlive the printer.
    return QByteArray(printer.CStr(), printer.CStrSize() > 0 ? printer.CStrSize() - 1 : 0);
}

// The default clip has no area, which MakeSignature takes as "no clip" and leaves out of the XML.
// The stamp's ID is assigned there too, once the signature's own ID is known.
StampAnnot* NewStamp(int pageRef, const QRectF& boundary, const QRectF& clip = QRectF(0, 0, 0, 0))
{
    StampAnnot* stamp = new StampAnnot;
    stamp->PageRef = pageRef;
    stamp->Boundary = boundary;
    stamp->Clip = clip;
    return stamp;
}

Signature* NewSignature(const QVector<StampAnnot*>& stamps)
{
    Signature* signature = new Signature;
    signature->SignedInfo = new SignedInfo;
    signature->SignedInfo->StampAnnots = stamps;
    return signature;
}

// Largest ID used by the list, its entries and every stamp of them.
int LargestId(const Signatures* list)
{
    // MaxSignId is only the starting point, since the file may state less than the IDs it uses:
    // with MaxSignId 3 and a stamp numbered 7, the result is 7. An entry may have no Signature,
    // hence the null check below.
    int largest = list->MaxSignId;
    for (const auto& entry : list->Entries) {
        largest = qMax(largest, entry.first->ID);
        if (entry.second && entry.second->SignedInfo)
            for (const StampAnnot* stamp : entry.second->SignedInfo->StampAnnots)
                largest = qMax(largest, stamp->ID);
    }
    return largest;
}

} // namespace

bool PaginImpl::SaveContent(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // Writes are buffered, so an error such as a full disk may show only at the flush. Both
    // results count, and the flush runs even after a short write.
    bool ok = file.write(bytes) == bytes.size();
    return file.flush() && ok;
}

// Turns page indexes into the page IDs that stamps refer to, in the order given and with repeats
// kept. On failure pageIds may be partly filled. Callers run this before making any stamp, so an
// early return has nothing to free.
bool PaginImpl::CheckPages(const QVector<int>& pages, QVector<int>* pageIds)
{
    Document* doc = FirstDocument();
    if (!doc || doc->Pages.isEmpty())
        return false;
    for (int page : pages) {
        if (page < 0 || page >= doc->Pages.size() || !GetPage(page))
            return false;
        pageIds->append(doc->Pages[page]->ID);
    }
    return true;
}

bool PaginImpl::SignSingle(OFD_DIGEST_MODE mode, const QByteArray& seal, QSizeF sealSize, int page, QPointF topLeft)
{
    QVector<int> ids;
    if (!CheckPages({page}, &ids))
        return false;
    return DoSignature(mode, seal, NewSignature({NewStamp(ids[0], QRectF(topLeft, sealSize))}));
}

// Clamps the range to the document, then asks for at least two pages. In a document of 10 pages,
// -2 to 50 becomes 0 to 9, while 3 to 3 is refused.
bool PaginImpl::CheckRange(int firstPage, int lastPage, int* first, int* last, QVector<int>* pageIds)
{
    *first = qMax(firstPage, 0);
    *last = qMin(lastPage, GetPageCount() - 1);
    if (*first >= *last)
        return false;
    QVector<int> pages;
    for (int p = *first; p <= *last; ++p)
        pages.append(p);
    return CheckPages(pages, pageIds);
}

bool PaginImpl::SignBatch(OFD_DIGEST_MODE mode, const QByteArray& seal, QSizeF sealSize, int firstPage, int lastPage,
                          QPointF topLeft)
{
    int first, last;
    QVector<int> ids;
    if (!CheckRange(firstPage, lastPage, &first, &last, &ids))
        return false;
    QVector<StampAnnot*> stamps;
    for (int id : ids)
        stamps.append(NewStamp(id, QRectF(topLeft, sealSize)));
    return DoSignature(mode, seal, NewSignature(stamps));
}

bool PaginImpl::SignDiffPos(OFD_DIGEST_MODE mode, const QByteArray& seal, QSizeF sealSize, QVector<int>& pages,
                            QVector<QPointF>& positions)
{
    QVector<int> ids;
    // Positions are matched to pages by index, so the sizes have to agree before the loop below
    // reads positions[i].
    if (pages.size() != positions.size() || !CheckPages(pages, &ids))
        return false;
    QVector<StampAnnot*> stamps;
    for (int i = 0; i < ids.size(); ++i)
        stamps.append(NewStamp(ids[i], QRectF(positions[i], sealSize)));
    return DoSignature(mode, seal, NewSignature(stamps));
}

// Spreads one seal over the edges of a group of pages, one vertical slice a page. A perGroup
// outside 1 to the number of pages means the size is chosen here: one group for up to 7 pages,
// otherwise groups of 8.
bool PaginImpl::SignPaging(OFD_DIGEST_MODE mode, const QByteArray& seal, QSizeF sealSize, int firstPage,
                           int lastPage, double top, int perGroup, int side)
{
    int first, last;
    QVector<int> ids;
    if (!CheckRange(firstPage, lastPage, &first, &last, &ids))
        return false;
    const int n = last - first + 1;
    int g;
    bool whole = false;
    if (perGroup >= 1 && perGroup <= n) {
        g = perGroup;
    } else if (n <= 7) {
        g = n;
        whole = true;
    } else {
        g = 8;
    }
    // Runs of pages sharing one group size: (first page, last page, size).
    struct Run {
        int from, to, size;
    };
    QVector<Run> runs;
    if (whole || n % g == 0) {
        runs.append({first, last, g});
    } else {
        const int r = n % g;
        // A remainder of at least half a group stands alone; a smaller one joins the last full
        // group. With groups of 8, 20 pages give 8, 8 and 4, while 19 pages give 8 and 11.
        const int lastGroup = r >= g / 2 ? r : r + g;
        // When the merged group takes in the entire range there is no run before it: 9 pages in
        // groups of 8 leave a single group of 9.
        if (last - lastGroup >= first)
            runs.append({first, last - lastGroup, g});
        runs.append({last - lastGroup + 1, last, lastGroup});
    }
    const float w = static_cast<float>(sealSize.width());
    const double h = sealSize.height();
    QVector<StampAnnot*> stamps;
    for (const Run& run : runs) {
        for (int i = run.from, c = 0; i <= run.to; ++i, ++c) {
            // On the left edge the order of the slices is mirrored, so that
            // the fanned pages show the whole seal from either side.
            const int k = side == 0 ? run.size - 1 - c % run.size : c % run.size;
            const float s = w / static_cast<float>(run.size);
            // The boundary holds the whole seal, shifted so that slice k meets the page edge, and
            // the clip shows just that slice. For a seal 40 wide over 4 pages, s is 10. On the
            // left edge the first page has k = 3 and o = 30, so x is -30 and the clip covers 30 to
            // 40 of the seal, landing at 0 to 10 on the page.
            const float o = static_cast<float>(k) * s;
            // Asked for each page, because the right edge moves when page widths differ.
            const double pageWidth = GetPageSize(i).width();
            const float x = side == 0 ? -o : static_cast<float>(pageWidth - s - o);
            stamps.append(NewStamp(ids[i - first], QRectF(x, top, w, h), QRectF(o, 0, s, h)));
        }
    }
    return DoSignature(mode, seal, NewSignature(stamps));
}

// Returns the list the document already has, or a new empty one that belongs to the caller until
// MakeSignatures attaches it to the body. May write OFD.xml, so it has to run before the files are
// digested.
Signatures* PaginImpl::GetSignatures()
{
    DocBody* body = FirstBody();
    if (!body)
        return nullptr;
    if (body->Signatures)
        return body->Signatures;
    // A list file that exists but did not read is never rewritten.
    if (!body->SignaturesPath.isEmpty() && QFileInfo::exists(body->SignaturesPath))
        return nullptr;
    QString entryPath = QStringLiteral("OFD.xml");
    RelativePath(m_strWorkDir, entryPath);
    XMLDocument xml(true, tinyxml2::PRESERVE_WHITESPACE);
    if (!Load(entryPath, xml))
        return nullptr;
    XMLElement* docBody = xml.RootElement()->FirstChildElement("ofd:DocBody");
    if (!docBody)
        return nullptr;
    // A list that OFD.xml already names is left as it is, so a second attempt after a failed
    // signing adds no second element. For a DocRoot of "Doc_0/Document.xml" the new location is
    // "Doc_0/Signs/Signatures.xml".
    if (!docBody->FirstChildElement("ofd:Signatures")) {
        QString folder = QFileInfo(body->DocRoot).path();
        QString loc = folder + QStringLiteral("/Signs/Signatures.xml");
        QString path = loc;
        RelativePath(m_strWorkDir, path);
        if (path.isEmpty() || !QDir().mkpath(QFileInfo(path).path()))
            return nullptr;
        XMLElement* element = xml.NewElement("ofd:Signatures");
        element->SetText(loc.toUtf8().constData());
        docBody->InsertEndChild(element);
        tinyxml2::XMLPrinter printer(nullptr, true);
        xml.Print(&printer);
        // The body learns the new location only once OFD.xml has been saved with it, so the two do
        // not disagree after a failed write.
        if (!SaveContent(entryPath, QByteArray(printer.CStr(), printer.CStrSize() - 1)))
            return nullptr;
        body->SignaturesLoc = loc;
        body->SignaturesPath = path;
    }
    if (body->SignaturesPath.isEmpty())
        return nullptr;
    return new Signatures;
}

// Digests each file found under the work folder, recording the results in the model and the XML
// alike. Signature.xml and SignedValue.dat of the signature being made do not exist yet, so they
// are not among them; the seal file, saved just before, is.
void PaginImpl::MakeReferences(OFD_DIGEST_MODE mode, Signature* signature, XMLDocument* doc,
                               XMLElement* signedInfo)
{
    XMLElement* references = doc->NewElement("ofd:References");
    references->SetAttribute("CheckMethod", CheckMethod[mode]);
    signature->SignedInfo->References = new References;
    signature->SignedInfo->References->CheckMethod = QString::fromLatin1(CheckMethod[mode]);
    const QString list = FirstBody()->SignaturesPath;
    // Hidden files are packed like the others, so they are covered too.
    QDirIterator it(m_strWorkDir, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The list file is rewritten by MakeSignatures after this signature is made, so a digest
        // of it would no longer match. The comparison is textual: both paths must be written the
        // same way.
        if (QDir::cleanPath(path) == list)
            continue;
        Reference* reference = new Reference;
        reference->FileRef = ConvertStlocWithRoot(QDir::cleanPath(path));
        reference->FileRefPath = QDir::cleanPath(path);
        reference->CheckValue = DigstFile(mode, path);
        signature->SignedInfo->References->Items.append(reference);
        XMLElement* element = doc->NewElement("ofd:Reference");
        element->SetAttribute("FileRef", reference->FileRef.toUtf8().constData());
        XMLElement* value = doc->NewElement("ofd:CheckValue");
        value->SetText(reference->CheckValue.toLatin1().constData());
        element->InsertEndChild(value);
        references->InsertEndChild(element);
    }
    signedInfo->InsertEndChild(references);
}

// Needs the entry's ID and path, the seal's location and the SignedValue name to be set already.
// Fills in the model while writing the same values to Signature.xml.
bool PaginImpl::MakeSignature(OFD_DIGEST_MODE mode, Signature* signature, Signatures_Signature* entry)
{
    XMLDocument doc;
    doc.InsertEndChild(doc.NewDeclaration());
    XMLElement* root = doc.NewElement("ofd:Signature");
    root->SetAttribute("xmlns:ofd", kOfdNamespace);
    doc.InsertEndChild(root);
    XMLElement* signedInfo = doc.NewElement("ofd:SignedInfo");
    root->InsertEndChild(signedInfo);
    SignedInfo* info = signature->SignedInfo;

    info->Provider = new Provider;
    info->Provider->ProviderName = info->Provider->Company = QStringLiteral("TIRVO");
    info->Provider->Version = QStringLiteral("V2.0");
    XMLElement* provider = doc.NewElement("ofd:Provider");
    provider->SetAttribute("ProviderName", "TIRVO");
    provider->SetAttribute("Company", "TIRVO");
    provider->SetAttribute("Version", "V2.0");
    signedInfo->InsertEndChild(provider);

    info->SignatureMethod = QString::fromLatin1(SignatureMethod[mode]);
    signedInfo->InsertNewChildElement("ofd:SignatureMethod")->SetText(SignatureMethod[mode]);
    info->SignatureDateTime =
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddHHmmss")) + QStringLiteral("Z");
    signedInfo->InsertNewChildElement("ofd:SignatureDateTime")->SetText(info->SignatureDateTime.toLatin1().constData());

    MakeReferences(mode, signature, &doc, signedInfo);

    // Stamps are numbered straight after their signature: entry 13 with two stamps gives them 14
    // and 15. MakeSignatures works out MaxSignId by the same rule, so the two must change
    // together.
    int id = entry->ID;
    for (StampAnnot* stamp : info->StampAnnots) {
        stamp->ID = ++id;
        XMLElement* element = doc.NewElement("ofd:StampAnnot");
        element->SetAttribute("PageRef", stamp->PageRef);
        element->SetAttribute("ID", stamp->ID);
        element->SetAttribute("Boundary", BoxText(stamp->Boundary).toLatin1().constData());
        if (stamp->Clip.width() > 0 && stamp->Clip.height() > 0)
            element->SetAttribute("Clip", BoxText(stamp->Clip).toLatin1().constData());
        signedInfo->InsertEndChild(element);
    }
    XMLElement* seal = signedInfo->InsertNewChildElement("ofd:Seal");
    seal->InsertNewChildElement("ofd:BaseLoc")->SetText(info->SealBaseLoc.toUtf8().constData());
    root->InsertNewChildElement("ofd:SignedValue")->SetText(signature->SignedValue.toUtf8().constData());
    return SaveContent(entry->BaseLocPath, Indented(doc));
}

// Adds the entry to the list file, creating the file if needed. The model changes only after the
// save succeeds, so on false the list in memory is untouched; on true it holds both entry and
// signature.
bool PaginImpl::MakeSignatures(Signatures* list, Signature* signature, Signatures_Signature* entry)
{
    const QString path = FirstBody()->SignaturesPath;
    XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    const int maxId = entry->ID + signature->SignedInfo->StampAnnots.size();
    XMLElement* root = nullptr;
    if (QFileInfo::exists(path)) {
        if (!Load(path, doc))
            return false;
        root = doc.RootElement();
    } else {
        doc.InsertEndChild(doc.NewDeclaration());
        root = doc.NewElement("ofd:Signatures");
        root->SetAttribute("xmlns:ofd", kOfdNamespace);
        doc.InsertEndChild(root);
    }
    XMLElement* max = root->FirstChildElement("ofd:MaxSignId");
    // A list without this element gets one as its first child, ahead of the signature entries.
    if (!max)
        max = static_cast<XMLElement*>(root->InsertFirstChild(doc.NewElement("ofd:MaxSignId")));
    max->SetText(maxId);
    XMLElement* element = doc.NewElement("ofd:Signature");
    element->SetAttribute("ID", entry->IDText.toUtf8().constData());
    element->SetAttribute("Type", entry->Type.toUtf8().constData());
    element->SetAttribute("BaseLoc", entry->BaseLoc.toUtf8().constData());
    root->InsertEndChild(element);
    if (!SaveContent(path, Indented(doc)))
        return false;
    list->MaxSignId = maxId;
    list->Entries.append(qMakePair(entry, signature));
    FirstBody()->Signatures = list;
    return true;
}

bool PaginImpl::DoSignature(OFD_DIGEST_MODE mode, const QByteArray& seal, Signature* signature)
{
    // Signing re-packs the working copy, so the package must come from Open.
    const bool canSign = m_pEvent && static_cast<int>(mode) >= 0 && mode < kDigestModes &&
                         !m_strWorkOfd.isEmpty() && QFileInfo::exists(m_strWorkOfd);
    // GetSignatures may change OFD.xml, so it is called only when the other conditions hold.
    Signatures* list = canSign ? GetSignatures() : nullptr;
    if (!list) {
        delete signature;
        return false;
    }
    DocBody* body = FirstBody();
    // Tells a list the document already had from one just made. Only the latter is detached from
    // the body and deleted on failure.
    const bool ownList = body->Signatures == list;
    const int oldMax = list->MaxSignId;
    Signatures_Signature* entry = new Signatures_Signature;
    entry->ID = LargestId(list) + 1;
    entry->IDText = QString::number(entry->ID);
    entry->Type = QStringLiteral("Seal");
    // The list's folder may be missing when OFD.xml names a list that is not there.
    QDir().mkpath(QFileInfo(body->SignaturesPath).path());
    // The first free Sign_N folder, so no earlier signature is overwritten.
    QString folder;
    // mkdir tests for the folder and claims it in one step. With two entries the search starts at
    // Sign_2; a name already taken moves it on, and any other error ends it. Running out of names
    // leaves folder empty, which the check after the loop catches.
    for (int n = list->Entries.size(); n < list->Entries.size() + kMaxSignFolders; ++n) {
        entry->BaseLoc = QStringLiteral("Sign_%1/Signature.xml").arg(n);
        entry->BaseLocPath = entry->BaseLoc;
        RelativePath(body->SignaturesPath, entry->BaseLocPath);
        folder = QFileInfo(entry->BaseLocPath).path();
        if (entry->BaseLocPath.isEmpty() || mkdir(QFile::encodeName(folder).constData(), 0700) == 0)
            break;
        if (errno != EEXIST) {
            entry->BaseLocPath.clear();
            break;
        }
        folder.clear();
    }
    // Read before MakeSignatures rewrites the list file, so that a later failure can write the old
    // bytes back.
    QByteArray oldList;
    const bool hadList = GetContent(body->SignaturesPath, oldList);
    bool appended = false;
    bool ok = !entry->BaseLocPath.isEmpty() && !folder.isEmpty();
    if (ok) {
        SignedInfo* info = signature->SignedInfo;
        info->SealBaseLoc = QStringLiteral("Seal.esl");
        info->SealPath = info->SealBaseLoc;
        RelativePath(entry->BaseLocPath, info->SealPath);
        signature->SignedValue = QStringLiteral("SignedValue.dat");
        signature->SignedValuePath = signature->SignedValue;
        RelativePath(entry->BaseLocPath, signature->SignedValuePath);
        ok = SaveContent(info->SealPath, seal) && MakeSignature(mode, signature, entry);
        // An empty CheckValue means a file got no digest, and the signing fails. References is
        // still null when saving the seal failed, hence the empty vector.
        for (const Reference* reference : info->References ? info->References->Items : QVector<Reference*>())
            ok = ok && !reference->CheckValue.isEmpty();
    }
    QByteArray xml, value;
    // Read back from disk, so the callback signs the very bytes that will be packed. Signature.xml
    // must not be written again after this.
    if (ok && GetContent(entry->BaseLocPath, xml)) {
        int code = m_pEvent->OnSign(mode, ConvertStlocWithRoot(entry->BaseLocPath), xml, value);
        if (code != 0)
            TLOG_ERROR << "signing callback failed: " << code;
        ok = code == 0;
    } else {
        ok = false;
    }
    // Packed beside the working copy and moved over it only when complete.
    const QString packed = m_strWorkOfd + QStringLiteral(".new");
    // The signed value is saved before the list names the signature, so the list does not point to
    // one whose value could not be written.
    ok = ok && SaveContent(signature->SignedValuePath, value) && MakeSignatures(list, signature, entry);
    // From here the list holds the new entry, even if packing fails next; the cleanup needs to
    // know that.
    appended = ok;
    // Both names are in the same folder, so rename replaces the old package in one step and it
    // stays whole until then.
    ok = ok && PackageZip::Compress(m_strWorkDir, packed) &&
         rename(QFile::encodeName(packed).constData(), QFile::encodeName(m_strWorkOfd).constData()) == 0;
    if (ok)
        return true;
    // Put the package back as it was.
    QFile::remove(packed);
    if (!folder.isEmpty())
        QDir(folder).removeRecursively();
    if (hadList)
        SaveContent(body->SignaturesPath, oldList);
    else
        QFile::remove(body->SignaturesPath);
    // Taken out of the list before the deletes below, which would otherwise leave it with dangling
    // pointers. A list made for this call is detached from the body for the same reason.
    if (appended) {
        list->Entries.removeLast();
        list->MaxSignId = oldMax;
        if (!ownList)
            body->Signatures = nullptr;
    }
    delete signature;
    delete entry;
    if (!ownList)
        delete list;
    return false;
}
