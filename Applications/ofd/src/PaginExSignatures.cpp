// The signature list of the first document body and its entries.
#include "PaginExImpl.h"
#include "ParseCharge.h"
#include "XmlValues.h"
#include "util.h"

#include <QSet>

#include <climits>
#include <map>
#include <memory>

using namespace XmlValues;

namespace {

// A decimal number as plain as the library writes it: digits without sign
// or leading zero, within int range.
bool PlainId(const QString& text, int* value)
{
    // INT_MAX, 2147483647, has ten digits, so longer text cannot fit. "0" passes, while "" and
    // "007" do not.
    if (text.isEmpty() || text.size() > 10 || (text.size() > 1 && text.at(0) == '0'))
        return false;
    for (QChar c : text)
        if (c < '0' || c > '9')
            return false;
    const qint64 number = text.toLongLong();
    // Ten digits such as 9999999999 exceed int but fit the 64-bit number, so the conversion cannot
    // overflow before this comparison.
    if (number > INT_MAX)
        return false;
    *value = static_cast<int>(number);
    return true;
}

// Every entry gets a number of its own, so that no entry can stand in for
// another: a plain ID not yet taken keeps its value; any other (not a
// number, leading zeros, taken already) gets the next free number above the
// largest.
void NumberEntries(Signatures* list)
{
    // Two passes: plain IDs are claimed first, so an earlier entry without one cannot take a
    // number that a later entry states. "x", "3", "3", "07" become 4, 3, 5, 6.
    QSet<int> taken;
    QVector<Signatures_Signature*> others;
    int largest = 0;
    for (const auto& entry : list->Entries) {
        int value = 0;
        if (PlainId(entry.first->IDText, &value) && !taken.contains(value)) {
            entry.first->ID = value;
            taken.insert(value);
            largest = qMax(largest, value);
        } else {
            others.append(entry.first);
        }
    }
    // Continues from the largest kept ID, or from 0 when there is none, so the first number given
    // is then 1. If 2147483647 is taken, the search wraps to 0 and climbs past the taken numbers.
    qint64 next = largest;
    for (Signatures_Signature* entry : others) {
        do {
            // Past the int range the lowest free number serves.
            next = next >= INT_MAX ? 0 : next + 1;
        } while (taken.contains(static_cast<int>(next)));
        entry->ID = static_cast<int>(next);
        taken.insert(entry->ID);
    }
}

} // namespace

// Returns false, leaving body->Signatures untouched, only when the list itself does not load. An
// entry whose own file fails stays in the list with a null Signature, so users of the pair must
// check its second half.
bool PaginImpl::ReadSignatures(DocBody* body)
{
    XMLDocument xml(true, tinyxml2::PRESERVE_WHITESPACE);
    ParseCharge parse(this);
    if (!parse.Load(body->SignaturesPath, xml))
        return false;
    const XMLElement* root = Root(xml);
    Signatures* list = new Signatures;
    // Keyed by resolved path, so different spellings of one location share a parse. A failed load
    // is kept too and not tried again. The parsed files hold their node charges until this
    // function returns.
    std::map<QString, std::unique_ptr<ParsedFile>> files;
    if (const XMLElement* max = root->FirstChildElement("ofd:MaxSignId"))
        list->MaxSignId = Text(max).toInt();
    for (const XMLElement* e = root->FirstChildElement("ofd:Signature"); e; e = e->NextSiblingElement("ofd:Signature")) {
        Signatures_Signature* entry = new Signatures_Signature;
        entry->IDText = Attr(e, "ID");
        entry->Type = Attr(e, "Type");
        entry->BaseLoc = Attr(e, "BaseLoc");
        entry->BaseLocPath = entry->BaseLoc;
        RelativePath(body->SignaturesPath, entry->BaseLocPath);
        // Each signature file is parsed once, whatever number of entries
        // name it (all but the first are judged copies).
        std::unique_ptr<ParsedFile>& file = files[entry->BaseLocPath];
        if (!file)
            file.reset(new ParsedFile(this, entry->BaseLocPath));
        // Entries sharing a file still get a Signature object each, built anew from the shared
        // XML.
        list->Entries.append(
            qMakePair(entry, file->loaded ? GetSignature(entry->BaseLocPath, Root(file->xml)) : nullptr));
    }
    // Numbering has to wait until the list is complete, because a later entry may hold a plain ID.
    NumberEntries(list);
    body->Signatures = list;
    return true;
}

// Returns an object even when ofd:SignedInfo is missing; its SignedInfo is then not filled in,
// which callers test before use.
Signature* PaginImpl::GetSignature(const QString& path, const XMLElement* root)
{
    Signature* signature = new Signature;
    const XMLElement* signedInfo = root->FirstChildElement("ofd:SignedInfo");
    if (!signedInfo)
        return signature;
    SignedInfo* info = new SignedInfo;
    signature->SignedInfo = info;
    const XMLElement* provider = signedInfo->FirstChildElement("ofd:Provider");
    // Provider and References are created even when their elements are absent, so a Signature with
    // SignedInfo has both. Without ofd:References the item list is simply empty.
    info->Provider = new Provider;
    info->Provider->ProviderName = Attr(provider, "ProviderName");
    info->Provider->Version = Attr(provider, "Version");
    info->Provider->Company = Attr(provider, "Company");
    info->SignatureMethod = ChildText(signedInfo, "ofd:SignatureMethod");
    info->SignatureDateTime = ChildText(signedInfo, "ofd:SignatureDateTime");
    const XMLElement* references = signedInfo->FirstChildElement("ofd:References");
    info->References = new References;
    info->References->CheckMethod = Attr(references, "CheckMethod");
    if (references) {
        for (const XMLElement* r = references->FirstChildElement("ofd:Reference"); r;
             r = r->NextSiblingElement("ofd:Reference")) {
            Reference* reference = new Reference;
            reference->FileRef = Attr(r, "FileRef");
            reference->FileRefPath = reference->FileRef;
            // RelativePath rewrites its argument in place, hence the separate field beside the
            // text as written. Covered files resolve against the work directory, whereas the
            // signed value and the seal below resolve against the signature file's path.
            RelativePath(m_strWorkDir, reference->FileRefPath);
            reference->CheckValue = ChildText(r, "ofd:CheckValue");
            info->References->Items.append(reference);
        }
    }
    for (const XMLElement* s = signedInfo->FirstChildElement("ofd:StampAnnot"); s;
         s = s->NextSiblingElement("ofd:StampAnnot")) {
        StampAnnot* stamp = new StampAnnot;
        stamp->ID = Int(s, "ID");
        stamp->PageRef = Int(s, "PageRef");
        stamp->Boundary = Box(s->Attribute("Boundary"));
        stamp->Clip = Box(s->Attribute("Clip"));
        info->StampAnnots.append(stamp);
    }
    if (const XMLElement* value = root->FirstChildElement("ofd:SignedValue")) {
        signature->SignedValue = Text(value);
        signature->SignedValuePath = signature->SignedValue;
        RelativePath(path, signature->SignedValuePath);
    }
    if (const XMLElement* seal = signedInfo->FirstChildElement("ofd:Seal")) {
        info->SealBaseLoc = ChildText(seal, "ofd:BaseLoc");
        info->SealPath = info->SealBaseLoc;
        RelativePath(path, info->SealPath);
    }
    return signature;
}

int PaginImpl::GetSignatureCount()
{
    DocBody* body = FirstBody();
    return body && body->Signatures ? body->Signatures->Entries.size() : 0;
}

int PaginImpl::GetSignatureID(int index)
{
    // Passing this check also proves that the body and its list exist, so the next line needs no
    // null checks. -1 cannot be mistaken for an ID, as NumberEntries gives only 0 and above.
    if (index < 0 || index >= GetSignatureCount())
        return -1;
    return FirstBody()->Signatures->Entries[index].first->ID;
}

time_t PaginImpl::GetSignatureTime(int index)
{
    if (index < 0 || index >= GetSignatureCount())
        return 0;
    const Signature* signature = FirstBody()->Signatures->Entries[index].second;
    // 0 stands for no time, both for a bad index and for an entry whose file did not load or has
    // no SignedInfo.
    if (!signature || !signature->SignedInfo)
        return 0;
    return StringToTime(signature->SignedInfo->SignatureDateTime);
}
