// Signing with a sink that returns made-up values: what goes where, the IDs,
// the stamps of the four signing forms, failures that must leave the package
// as it was, and the digest half of verification.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtConcurrent>

#include <sys/stat.h>

#include "OfdPackage.h"
#include "PaginEx.h"
#include "PaginExImpl.h"
#include "XmlValues.h"

using namespace OfdPackage;

namespace {

// Stands in for the real signing and verifying side. A call records its arguments and returns the
// preset result, where 0 means success. The start values (mode 99, ID -1) are ones no test
// expects, so a match proves that the call took place.
class FakeSink : public IOfdEvent {
public:
    int OnSign(unsigned mode, const QString& path, const QByteArray& xml, QByteArray& value) override
    {
        ++signCalls;
        lastPath = path;
        lastXml = xml;
        lastMode = mode;
        // A failing sign call leaves value untouched, so a test that sets signResult also checks
        // that nothing is stored for a refused signature.
        if (signResult == 0)
            value = nextValue;
        return signResult;
    }
    int OnVerify(int signId, bool digestsOk, const QByteArray& xml, const QByteArray& value) override
    {
        verifiedId = signId;
        lastDigestsOk = digestsOk;
        verifiedXml = xml;
        verifiedValue = value;
        return verifyResult;
    }
    int signResult = 0;
    int verifyResult = 0;
    int signCalls = 0;
    unsigned lastMode = 99;
    QByteArray nextValue = "signed value";
    QString lastPath;
    QByteArray lastXml, verifiedXml, verifiedValue;
    int verifiedId = -1;
    bool lastDigestsOk = false;
};

// Gives each test its own temporary folder, sink and package object. sink is declared before p
// because p's initialiser takes its address, and TearDown destroys p while sink is still alive.
class Signing : public ::testing::Test {
protected:
    // Zips the given files to in.ofd and opens that. A test may call it repeatedly: in.ofd is
    // overwritten and root is read again, since it names the working folder of the package now
    // open. root ends in a slash, which is why the tests append relative paths directly.
    void Open(const QMap<QString, QByteArray>& files)
    {
        ASSERT_TRUE(WriteFile(tmp.filePath("in.ofd"), Zip(files)));
        ASSERT_TRUE(p->Open(tmp.filePath("in.ofd")));
        root = impl()->WorkDir();
    }
    void TearDown() override { DestroyPaginEx(p); }
    PaginImpl* impl() { return static_cast<PaginImpl*>(p); }
    // An entry is a pair: first is the line in the list file, second the parsed Signature.xml it
    // points to. Only the first document body is looked at.
    const Signatures* List() { return p->GetOFD()->DocBodies[0]->Signatures; }
    QVector<StampAnnot*> Stamps(int index) { return List()->Entries[index].second->SignedInfo->StampAnnots; }

    QTemporaryDir tmp;
    FakeSink sink;
    IPaginEx* p = CreatePaginEx(&sink);
    QString root;
    const QByteArray seal = "seal bytes";
};

TEST_F(Signing, FirstSignatureOfAnUnsignedPackage)
{
    Open(Basic(1));
    ASSERT_TRUE(p->SignSingle(OFD_DIGEST_SM3, seal, QSizeF(40, 40), 0, QPointF(12.5, 20)));
    EXPECT_EQ(sink.signCalls, 1);
    // The digest mode reaches the sink as a plain number; SM3 arrives as 2.
    EXPECT_EQ(sink.lastMode, 2u);
    EXPECT_EQ(sink.lastPath, "/Doc_0/Signs/Sign_0/Signature.xml");
    // The sink must be given exactly the bytes that end up on disk. If the XML were written again
    // differently after signing, the value would no longer belong to the file.
    EXPECT_EQ(sink.lastXml, ReadFile(root + "Doc_0/Signs/Sign_0/Signature.xml"));
    EXPECT_EQ(p->GetSignatureCount(), 1);
    EXPECT_EQ(p->GetSignatureID(0), 1);
    EXPECT_GT(p->GetSignatureTime(0), 1600000000);

    // The saved package holds what the working folder holds.
    ASSERT_TRUE(p->SaveFile(tmp.filePath("out.ofd")));
    QMap<QString, QByteArray> out = Unzip(tmp.filePath("out.ofd"));
    EXPECT_EQ(out["Doc_0/Signs/Sign_0/Seal.esl"], seal);
    EXPECT_EQ(out["Doc_0/Signs/Sign_0/SignedValue.dat"], "signed value");
    EXPECT_TRUE(out["OFD.xml"].contains("<ofd:Signatures>Doc_0/Signs/Signatures.xml</ofd:Signatures>"));
    const QByteArray list = out["Doc_0/Signs/Signatures.xml"];
    EXPECT_TRUE(list.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    // Signatures and stamps draw their IDs from one counter: the signature took 1 and its single
    // stamp took 2, so the maximum is 2.
    EXPECT_TRUE(list.contains("<ofd:MaxSignId>2</ofd:MaxSignId>"));
    EXPECT_TRUE(list.contains("<ofd:Signature ID=\"1\" Type=\"Seal\" BaseLoc=\"Sign_0/Signature.xml\"/>"));
    const QByteArray xml = out["Doc_0/Signs/Sign_0/Signature.xml"];
    EXPECT_EQ(xml, sink.lastXml);
    EXPECT_TRUE(xml.contains("<ofd:Provider ProviderName=\"TIRVO\" Company=\"TIRVO\" Version=\"V2.0\"/>"));
    EXPECT_TRUE(xml.contains("<ofd:SignatureMethod>1.2.156.10197.1.501</ofd:SignatureMethod>"));
    EXPECT_TRUE(xml.contains("<ofd:References CheckMethod=\"1.2.156.10197.1.401\">"));
    // The boundary is position then size, with four decimals. PageRef is the page's ID and not its
    // index: page index 0 has ID 1 in these packages.
    EXPECT_TRUE(xml.contains("<ofd:StampAnnot PageRef=\"1\" ID=\"2\" Boundary=\"12.5000 20.0000 40.0000 40.0000\"/>"));
    EXPECT_TRUE(xml.contains("<ofd:Seal>\n            <ofd:BaseLoc>Seal.esl</ofd:BaseLoc>"));
    EXPECT_TRUE(xml.contains("<ofd:SignedValue>SignedValue.dat</ofd:SignedValue>"));

    // References: every file but the list, OFD.xml and the new seal included.
    const SignedInfo* info = List()->Entries[0].second->SignedInfo;
    QStringList refs;
    for (const Reference* r : info->References->Items) {
        refs << r->FileRef;
        // FileRef starts with a slash and root ends with one, hence mid(1). The digest is
        // recomputed from the files as they are after signing, so OFD.xml must have received its
        // Signatures element before its digest was taken.
        EXPECT_EQ(r->CheckValue, PaginImpl::DigstFile(OFD_DIGEST_SM3, root + r->FileRef.mid(1)));
        EXPECT_TRUE(xml.contains(("<ofd:Reference FileRef=\"" + r->FileRef + "\">").toUtf8()));
    }
    refs.sort();
    // Signature.xml and SignedValue.dat are absent as well: the first cannot hold its own digest,
    // and the second only exists once the sink has answered. The list stays out because a later
    // signature changes it, which would break the earlier ones. Sorting makes the comparison
    // independent of the order in which files were collected.
    EXPECT_EQ(refs, (QStringList{"/Doc_0/Document.xml", "/Doc_0/Pages/Page_0/Content.xml",
                                 "/Doc_0/Signs/Sign_0/Seal.esl", "/OFD.xml"}));

    // The same files verify; the sink receives both files.
    EXPECT_TRUE(p->VerifySignature(1));
    EXPECT_TRUE(sink.lastDigestsOk);
    EXPECT_EQ(sink.verifiedXml, xml);
    EXPECT_EQ(sink.verifiedValue, "signed value");
    // And after reopening the saved package.
    ASSERT_TRUE(p->Open(tmp.filePath("out.ofd")));
    EXPECT_EQ(p->GetSignatureCount(), 1);
    EXPECT_TRUE(p->VerifySignature(1));
    // ID 2 is in use, but by the stamp, so it must not be accepted as a signature.
    EXPECT_FALSE(p->VerifySignature(2));
}

TEST_F(Signing, SecondSignatureCoversTheFirst)
{
    Open(Basic(3));
    ASSERT_TRUE(p->SignSingle(OFD_DIGEST_SHA256, seal, QSizeF(40, 40), 1, QPointF(1, 2)));
    ASSERT_TRUE(p->SignBatch(OFD_DIGEST_SM3, seal, QSizeF(30, 30), 0, 2, QPointF(5, 6)));
    EXPECT_EQ(sink.lastPath, "/Doc_0/Signs/Sign_1/Signature.xml");
    ASSERT_EQ(p->GetSignatureCount(), 2);
    // The first call used 1 for the signature and 2 for its stamp. The second continues with 3 for
    // the signature and 4, 5 and 6 for the stamps on its three pages, which leaves MaxSignId at 6.
    EXPECT_EQ(p->GetSignatureID(1), 3);
    ASSERT_EQ(Stamps(1).size(), 3);
    EXPECT_EQ(Stamps(1)[0]->ID, 4);
    EXPECT_EQ(Stamps(1)[2]->ID, 6);
    EXPECT_EQ(Stamps(1)[2]->PageRef, 3);
    EXPECT_EQ(List()->MaxSignId, 6);
    const QByteArray list = ReadFile(root + "Doc_0/Signs/Signatures.xml");
    EXPECT_TRUE(list.contains("<ofd:MaxSignId>6</ofd:MaxSignId>"));
    EXPECT_TRUE(list.contains("BaseLoc=\"Sign_1/Signature.xml\""));
    const QByteArray xml = ReadFile(root + "Doc_0/Signs/Sign_1/Signature.xml");
    for (const char* file : {"Sign_0/Signature.xml", "Sign_0/Seal.esl", "Sign_0/SignedValue.dat"})
        EXPECT_TRUE(xml.contains(QByteArray("FileRef=\"/Doc_0/Signs/") + file)) << file;
    // Each signature keeps the digest method it was made with; the later SM3 signature does not
    // alter the SHA-256 one.
    EXPECT_TRUE(ReadFile(root + "Doc_0/Signs/Sign_0/Signature.xml").contains("2.16.840.1.101.3.4.2.1"));
    // Adding the second signature changed the list and added files, yet the first must still hold,
    // so no file it covers may be rewritten by later signing.
    EXPECT_TRUE(p->VerifySignature(1));
    EXPECT_TRUE(p->VerifySignature(3));
}

TEST_F(Signing, PagingSlicesTable)
{
    // One row is a page count, an inclusive range of page indexes, a group size (0 lets the code
    // choose) and the expected slice widths. The seal is 40 wide, so a group of n pages gets
    // slices of 40 / n. With 13 pages and no group size, the split is 8 pages at 5 and 5 pages at
    // 8. The number of widths is also the expected number of stamps.
    struct Case {
        int pages, first, last, perGroup;
        QVector<double> clipWidths;  // per stamp
    } cases[] = {
        {8, 0, 7, 0, QVector<double>(8, 5.0)},
        {3, 0, 2, 0, QVector<double>(3, 40.0 / 3)},
        {10, 0, 9, 0, QVector<double>(10, 4.0)},
        {13, 0, 12, 0, QVector<double>(8, 5.0) + QVector<double>(5, 8.0)},
        {9, 0, 8, 4, QVector<double>(4, 10.0) + QVector<double>(5, 8.0)},  // r = 1 < 2: joins the last group
        {6, 0, 5, 2, QVector<double>(6, 20.0)},
        {5, 1, 99, 0, QVector<double>(4, 10.0)},  // range bounded by the last page
    };
    // Right edge (side 1), then the left edge (side 0), whose slices come in
    // the mirrored order, each flush against the page's left border.
    for (int side : {1, 0})
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pages << " pages, per group " << c.perGroup << ", side " << side);
        // Every round starts from an unsigned package, so index 0 is the signature just made.
        Open(Basic(c.pages));
        ASSERT_TRUE(p->SignPaging(OFD_DIGEST_SM3, seal, QSizeF(40, 30), c.first, c.last, 15, c.perGroup, side));
        QVector<StampAnnot*> stamps = Stamps(0);
        ASSERT_EQ(stamps.size(), c.clipWidths.size());
        // Width of the seal already shown on earlier pages of the current group. It returns to 0
        // where a new group starts.
        double offset = 0;
        for (int i = 0; i < stamps.size(); ++i) {
            const double s = c.clipWidths[i];
            // A changed width means a new group, as in the 9-page row, where slices of 10 are
            // followed by slices of 8.
            if (i > 0 && !qFuzzyCompare(s, c.clipWidths[i - 1]))
                offset = 0;
            // Neighbouring groups of equal width are told apart by the seal being used up. With 6
            // pages in pairs the offsets run 0, 20, then 40 + 20 exceeds 40 and the third page
            // starts at 0 again. The extra 0.001 absorbs rounding when three slices of 40 / 3 are
            // added.
            if (offset + s > 40.001)
                offset = 0;
            EXPECT_EQ(stamps[i]->PageRef, qMax(c.first, 0) + i + 1);
            EXPECT_NEAR(stamps[i]->Clip.width(), s, 1e-4) << i;
            // Clip is measured inside the stamp's boundary. On the right edge the seal is handed
            // out from its left side; on the left edge from its right side, so the first of 8
            // pages shows the part from 35 to 40.
            const double clipX = side == 1 ? offset : 40 - s - offset;
            EXPECT_NEAR(stamps[i]->Clip.x(), clipX, 1e-4) << i;
            // Boundary keeps the full seal size and is shifted so that only the clipped slice
            // falls at the page's edge. Third of 8 pages, s = 5 and offset = 10: on the right x is
            // 195 and clip x 10, so the slice starts at 205 on a page 210 wide. On the left clip x
            // is 25 and x is -25, so it starts at 0.
            EXPECT_NEAR(stamps[i]->Boundary.x(), side == 1 ? 210 - s - offset : -clipX, 1e-4) << i;
            EXPECT_EQ(stamps[i]->Boundary.y(), 15);
            EXPECT_EQ(stamps[i]->Boundary.size(), QSizeF(40, 30));
            EXPECT_EQ(stamps[i]->Clip.height(), 30);
            offset += s;
        }
        // The 8-page case in the file: 205, 200, ..., clip x 0, 5, ...
        if (c.pages == 8 && side == 1) {
            const QByteArray xml = ReadFile(root + "Doc_0/Signs/Sign_0/Signature.xml");
            EXPECT_TRUE(xml.contains("Boundary=\"170.0000 15.0000 40.0000 30.0000\" Clip=\"35.0000 0.0000 5.0000 30.0000\""));
        }
        p->Close();
    }
}

TEST_F(Signing, RangesAndListsThatSignNothing)
{
    Open(Basic(3));
    QVector<int> pages{0, 2};
    QVector<QPointF> positions{QPointF(1, 1)};
    // Batch and paging signatures need at least two pages, so a range of one page is refused, as
    // is a reversed one.
    EXPECT_FALSE(p->SignBatch(OFD_DIGEST_SM3, seal, QSizeF(10, 10), 0, 0, QPointF()));
    EXPECT_FALSE(p->SignBatch(OFD_DIGEST_SM3, seal, QSizeF(10, 10), 2, 1, QPointF()));
    EXPECT_FALSE(p->SignPaging(OFD_DIGEST_SM3, seal, QSizeF(10, 10), 2, 2, 0, 0));
    EXPECT_FALSE(p->SignSingle(OFD_DIGEST_SM3, seal, QSizeF(10, 10), 3, QPointF()));
    EXPECT_FALSE(p->SignSingle(OFD_DIGEST_SM3, seal, QSizeF(10, 10), -1, QPointF()));
    // Each page needs a position of its own; two pages with one position are refused.
    EXPECT_FALSE(p->SignDiffPos(OFD_DIGEST_SM3, seal, QSizeF(10, 10), pages, positions));
    pages = {0, 5};
    positions = {QPointF(1, 1), QPointF(2, 2)};
    // One page index out of range rejects the whole list, although page 0 by itself would be
    // valid.
    EXPECT_FALSE(p->SignDiffPos(OFD_DIGEST_SM3, seal, QSizeF(10, 10), pages, positions));
    // All these refusals come before the sink is asked and before the Signs folder is created.
    EXPECT_EQ(sink.signCalls, 0);
    EXPECT_FALSE(QFileInfo::exists(root + "Doc_0/Signs"));

    // Ranges are cut to the pages that exist, so -5 to 99 becomes 0 to 2. A single page index, in
    // contrast, is not adjusted: 3 and -1 failed above.
    ASSERT_TRUE(p->SignBatch(OFD_DIGEST_SM3, seal, QSizeF(10, 10), -5, 99, QPointF(1, 2)));
    EXPECT_EQ(Stamps(0).size(), 3);
    // Stamps follow the order of the caller's list and not page order: the first goes to page
    // index 2 at (1, 1), the second to page index 0 at (2, 2).
    pages = {2, 0};
    ASSERT_TRUE(p->SignDiffPos(OFD_DIGEST_SM3, seal, QSizeF(10, 10), pages, positions));
    EXPECT_EQ(Stamps(1)[0]->PageRef, 3);
    EXPECT_EQ(Stamps(1)[1]->Boundary, QRectF(2, 2, 10, 10));
    pages.clear();
    positions.clear();
    // Two empty lists match in length and are accepted, giving a signature without stamps.
    ASSERT_TRUE(p->SignDiffPos(OFD_DIGEST_SM3, seal, QSizeF(10, 10), pages, positions));
    EXPECT_TRUE(Stamps(2).isEmpty());
    // The batch used IDs 1 to 4 (signature and three stamps), the second call 5 to 7, so the
    // signature without stamps gets 8.
    EXPECT_EQ(p->GetSignatureID(2), 1 + 3 + 1 + 2 + 1);
}

TEST_F(Signing, FailuresLeaveThePackageAsItWas)
{
    Open(Basic(1));
    ASSERT_TRUE(p->SignSingle(OFD_DIGEST_SM3, seal, QSizeF(40, 40), 0, QPointF(1, 1)));
    const QByteArray copy = ReadFile(impl()->WorkOfd());
    const QByteArray list = ReadFile(root + "Doc_0/Signs/Signatures.xml");

    // Any result other than 0 counts as a refusal. The call count below shows that the sink was
    // really asked, so the failure happens late and whatever signing had prepared must be undone.
    sink.signResult = 0x4000015;
    EXPECT_FALSE(p->SignSingle(OFD_DIGEST_SM3, seal, QSizeF(40, 40), 0, QPointF(1, 1)));
    EXPECT_EQ(sink.signCalls, 2);
    EXPECT_EQ(p->GetSignatureCount(), 1);
    EXPECT_FALSE(QFileInfo::exists(root + "Doc_0/Signs/Sign_1"));
    // Both the working copy of the package and the unpacked list are compared byte for byte,
    // because a failure must not leave the two out of step.
    EXPECT_EQ(ReadFile(impl()->WorkOfd()), copy);
    EXPECT_EQ(ReadFile(root + "Doc_0/Signs/Signatures.xml"), list);

    // A value the sink leaves empty is stored empty.
    sink.signResult = 0;
    sink.nextValue.clear();
    ASSERT_TRUE(p->SignSingle(OFD_DIGEST_SM3, seal, QSizeF(40, 40), 0, QPointF(1, 1)));
    EXPECT_TRUE(QFileInfo::exists(root + "Doc_0/Signs/Sign_1/SignedValue.dat"));
    EXPECT_EQ(QFileInfo(root + "Doc_0/Signs/Sign_1/SignedValue.dat").size(), 0);
    // The failed attempt used up no IDs: after 1 and 2 from the first signature, the next one is
    // 3.
    EXPECT_EQ(p->GetSignatureID(1), 3);

    // Without an event sink, or for a package opened from memory, nothing is signed.
    IPaginEx* reader = CreatePaginEx(nullptr);
    ASSERT_TRUE(reader->Open(tmp.filePath("in.ofd")));
    EXPECT_FALSE(reader->SignSingle(OFD_DIGEST_SM3, seal, QSizeF(40, 40), 0, QPointF(1, 1)));
    DestroyPaginEx(reader);
    ASSERT_TRUE(p->OpenStream(Zip(Basic(1))));
    EXPECT_FALSE(p->SignSingle(OFD_DIGEST_SM3, seal, QSizeF(40, 40), 0, QPointF(1, 1)));
    EXPECT_FALSE(p->SignSingle(static_cast<OFD_DIGEST_MODE>(7), seal, QSizeF(40, 40), 0, QPointF(1, 1)));
}

TEST_F(Signing, ListsFromOtherProducers)
{
    // An unreadable list is never rewritten.
    QMap<QString, QByteArray> files = Basic(1);
    files["OFD.xml"].replace("</ofd:DocRoot>", "</ofd:DocRoot><ofd:Signatures>Doc_0/Signs/Signatures.xml</ofd:Signatures>");
    files["Doc_0/Signs/Signatures.xml"] = "<ofd:Signatures><broken";
    Open(files);
    EXPECT_FALSE(p->SignSingle(OFD_DIGEST_SM3, seal, QSizeF(40, 40), 0, QPointF(1, 1)));
    EXPECT_EQ(ReadFile(root + "Doc_0/Signs/Signatures.xml"), "<ofd:Signatures><broken");
    EXPECT_EQ(sink.signCalls, 0);

    // Folders numbered otherwise and a stamp ID above MaxSignId: the new
    // signature takes a free folder and an ID above every one in use.
    files["Doc_0/Signs/Signatures.xml"] = Xml(
        "ofd:Signatures", "<ofd:Signature ID=\"3\" Type=\"Seal\" BaseLoc=\"Sign_5/Signature.xml\"/>");
    files["Doc_0/Signs/Sign_5/Signature.xml"] =
        Xml("ofd:Signature", "<ofd:SignedInfo><ofd:StampAnnot ID=\"9\" PageRef=\"1\" Boundary=\"0 0 1 1\"/>"
                             "</ofd:SignedInfo>");
    // The list does not mention this folder, so a free one can only be found by looking at the
    // disk and not by reading the entries.
    files["Doc_0/Signs/Sign_1/Signature.xml"] = "occupied";
    Open(files);
    ASSERT_TRUE(p->SignSingle(OFD_DIGEST_SM3, seal, QSizeF(40, 40), 0, QPointF(1, 1)));
    EXPECT_EQ(sink.lastPath, "/Doc_0/Signs/Sign_2/Signature.xml");
    // The highest ID in use is the stamp's 9, not the list's 3, so the signature takes 10 and its
    // stamp 11.
    EXPECT_EQ(p->GetSignatureID(1), 10);
    EXPECT_EQ(ReadFile(root + "Doc_0/Signs/Sign_1/Signature.xml"), "occupied");
    const QByteArray list = ReadFile(root + "Doc_0/Signs/Signatures.xml");
    EXPECT_TRUE(list.indexOf("<ofd:MaxSignId>11</ofd:MaxSignId>") < list.indexOf("ID=\"3\""));

    // A list named in OFD.xml but missing, in a folder that is missing too.
    files = Basic(1);
    files["OFD.xml"].replace("</ofd:DocRoot>", "</ofd:DocRoot><ofd:Signatures>Doc_0/Sigs/List.xml</ofd:Signatures>");
    Open(files);
    ASSERT_TRUE(p->SignSingle(OFD_DIGEST_SM3, seal, QSizeF(40, 40), 0, QPointF(1, 1)));
    // New signature folders are placed beside the list that OFD.xml names, and BaseLoc is written
    // relative to that list, so the usual Signs folder plays no part here.
    EXPECT_EQ(sink.lastPath, "/Doc_0/Sigs/Sign_0/Signature.xml");
    EXPECT_TRUE(ReadFile(root + "Doc_0/Sigs/List.xml").contains("BaseLoc=\"Sign_0/Signature.xml\""));
}

// Each list entry gets a number of its own, and every call taking a
// signature ID acts on exactly that entry, whatever the IDs as written.
TEST_F(Signing, EachListEntryIsItself)
{
    // Only a plain decimal number that fits an int counts as an ID; "01", "+4", "-1" and
    // 99999999999 do not. Such numbers are set aside first, so "01", "1" gives 2, 1. A repeated
    // number belongs to its first entry. The others get numbers above the highest: 3 and 7 taken
    // gives 8 and 9. With 2147483647 taken nothing higher exists, so free low numbers 1 and 2 are
    // used.
    struct Case {
        QStringList written;
        QVector<int> ids;
    } cases[] = {
        {{"1", "2"}, {1, 2}},
        {{"s001", "s007"}, {1, 2}},
        {{"1", "01"}, {1, 2}},
        {{"01", "1"}, {2, 1}},
        {{"5", "5"}, {5, 6}},
        {{"3", "s", "-1", "7"}, {3, 8, 9, 7}},
        {{"", "0", "2147483647", "x"}, {1, 0, 2147483647, 2}},
        {{"99999999999", "+4"}, {1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written.join(",").toStdString());
        QMap<QString, QByteArray> files = Basic(1);
        files["OFD.xml"].replace("</ofd:DocRoot>",
                                 "</ofd:DocRoot><ofd:Signatures>Doc_0/Signs/Signatures.xml</ofd:Signatures>");
        QByteArray list;
        for (int i = 0; i < c.written.size(); ++i) {
            list += QString("<ofd:Signature ID=\"%1\" Type=\"Seal\" BaseLoc=\"Sign_%2/Signature.xml\"/>")
                        .arg(c.written[i])
                        .arg(i)
                        .toUtf8();
            files[QString("Doc_0/Signs/Sign_%1/Signature.xml").arg(i)] =
                Xml("ofd:Signature", QString("<ofd:SignedInfo><ofd:SignatureMethod>m%1</ofd:SignatureMethod>"
                                             "</ofd:SignedInfo><ofd:SignedValue>v.dat</ofd:SignedValue>")
                                         .arg(i)
                                         .toUtf8());
            files[QString("Doc_0/Signs/Sign_%1/v.dat").arg(i)] = QByteArray("value ") + char('0' + i);
        }
        // MaxSignId 3 does not influence the numbers given to existing entries: "1", "01" still
        // yields 1 and 2, not 4.
        files["Doc_0/Signs/Signatures.xml"] = Xml("ofd:Signatures", "<ofd:MaxSignId>3</ofd:MaxSignId>" + list);
        Open(files);
        ASSERT_EQ(p->GetSignatureCount(), c.written.size());
        for (int i = 0; i < c.written.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(p->GetSignatureID(i), c.ids[i]);
            EXPECT_EQ(List()->Entries[i].first->IDText, c.written[i]);
            // Cleared so that XML left from the previous entry cannot satisfy the check below.
            sink.verifiedXml.clear();
            // The result is ignored on purpose: these signatures list no references, and only the
            // choice of entry is of interest here.
            p->VerifySignature(c.ids[i]);
            EXPECT_EQ(sink.verifiedId, c.ids[i]);
            EXPECT_TRUE(sink.verifiedXml.contains(QString("m%1<").arg(i).toUtf8()));
            EXPECT_EQ(sink.verifiedValue, QByteArray("value ") + char('0' + i));
        }
    }

    // A signature added to such a list takes a number above all of them; the
    // others keep their IDs as written.
    ASSERT_TRUE(p->SignSingle(OFD_DIGEST_SM3, seal, QSizeF(40, 40), 0, QPointF(1, 1)));
    EXPECT_EQ(p->GetSignatureID(2), 4);  // above MaxSignId 3 too
    const QByteArray list = ReadFile(root + "Doc_0/Signs/Signatures.xml");
    EXPECT_TRUE(list.contains("ID=\"99999999999\"")) << list.toStdString();
    EXPECT_TRUE(list.contains("ID=\"+4\""));
    EXPECT_TRUE(list.contains("<ofd:Signature ID=\"4\" Type=\"Seal\" BaseLoc=\"Sign_2/Signature.xml\"/>"));
}

// Files whose names start with "." are packed (and covered) like the
// others; a saved document is made as any new file of the user's.
TEST_F(Signing, HiddenFilesSurviveAndSavedFilesGetTheUsersMode)
{
    QMap<QString, QByteArray> files = Basic(1);
    files["Doc_0/.meta.xml"] = "<meta>kept</meta>";
    // The explicit length is needed because the content starts with a zero byte, where a
    // constructor without a length would stop. It also checks that binary data passes through
    // unchanged.
    files[".extra/info.txt"] = QByteArray("\0\x01\xff info", 8);
    Open(files);
    ASSERT_TRUE(p->SignSingle(OFD_DIGEST_SM3, seal, QSizeF(40, 40), 0, QPointF(1, 1)));
    const QByteArray xml = ReadFile(root + "Doc_0/Signs/Sign_0/Signature.xml");
    EXPECT_TRUE(xml.contains("FileRef=\"/Doc_0/.meta.xml\"")) << xml.toStdString();
    EXPECT_TRUE(xml.contains("FileRef=\"/.extra/info.txt\""));
    // With this mask a newly created file gets 0666 without 027, which is 0640. A file created as
    // private to its owner and then moved into place would show 0600 instead.
    const mode_t previous = umask(027);
    const bool saved = p->SaveFile(tmp.filePath("out.ofd"));
    // The mask applies to the whole process, so it is restored before the ASSERT, which could
    // leave the test early.
    umask(previous);
    ASSERT_TRUE(saved);
    struct stat st;
    ASSERT_EQ(stat(QFile::encodeName(tmp.filePath("out.ofd")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    const QMap<QString, QByteArray> out = Unzip(tmp.filePath("out.ofd"));
    EXPECT_EQ(out.value("Doc_0/.meta.xml"), files["Doc_0/.meta.xml"]);
    EXPECT_EQ(out.value(".extra/info.txt"), files[".extra/info.txt"]);
    // Reopened, the signature still covers them and holds.
    ASSERT_TRUE(p->Open(tmp.filePath("out.ofd")));
    EXPECT_TRUE(p->VerifySignature(1));
    EXPECT_TRUE(sink.lastDigestsOk);
}

TEST_F(Signing, DigestHalfOfVerification)
{
    QMap<QString, QByteArray> files = Basic(1);
    // A file without content must be covered too; its digest is that of zero bytes and must not be
    // mistaken for a read failure.
    files["Doc_0/empty.txt"] = "";
    Open(files);
    ASSERT_TRUE(p->SignSingle(OFD_DIGEST_SHA1, seal, QSizeF(40, 40), 0, QPointF(1, 1)));
    EXPECT_TRUE(ReadFile(root + "Doc_0/Signs/Sign_0/Signature.xml").contains("FileRef=\"/Doc_0/empty.txt\""));
    EXPECT_TRUE(p->VerifySignature(1));

    // The sink's verdict alone is not enough.
    sink.verifyResult = 1;
    // Verification needs both halves. Here the digests match and the sink says no, so the result
    // is false while the sink was still told that the digests were fine.
    EXPECT_FALSE(p->VerifySignature(1));
    EXPECT_TRUE(sink.lastDigestsOk);
    sink.verifyResult = 0;

    // One changed byte in a page file: digests fail, the sink still hears.
    QByteArray page = ReadFile(root + "Doc_0/Pages/Page_0/Content.xml");
    // The length stays the same, so only the digest can reveal the change. The edit is made in the
    // working folder, which shows that verification reads the files again on each call.
    page[page.size() - 3] = 'X';
    ASSERT_TRUE(WriteFile(root + "Doc_0/Pages/Page_0/Content.xml", page));
    // Reset so that the ID seen below can only come from the call that follows.
    sink.verifiedId = -1;
    EXPECT_FALSE(p->VerifySignature(1));
    EXPECT_EQ(sink.verifiedId, 1);
    EXPECT_FALSE(sink.lastDigestsOk);

    // A covered file that cannot be read fails too.
    QFile::remove(root + "Doc_0/Pages/Page_0/Content.xml");
    EXPECT_FALSE(p->VerifySignature(1));
    EXPECT_FALSE(sink.lastDigestsOk);
    // An unreadable file gives an empty string while an empty file gives a full digest, so callers
    // can tell the two apart.
    EXPECT_TRUE(PaginImpl::DigstFile(OFD_DIGEST_SM3, root + "missing").isEmpty());
    EXPECT_EQ(PaginImpl::DigstFile(OFD_DIGEST_SM3, root + "Doc_0/empty.txt"),
              "GrIdg1XPoX+OYRlIMegajyK+yMco/vt0ftA161CCqis=");  // SM3 of no bytes
}

TEST_F(Signing, VerifyOnAWorkerWhilePagesAreRead)
{
    // The desktop program verifies on a pool thread while its window reads
    // pages; the two touch different parts of the model (run under TSan).
    Open(Basic(6));
    // Signing is finished before the worker starts, since it changes the signature list that the
    // worker reads.
    ASSERT_TRUE(p->SignBatch(OFD_DIGEST_SM3, seal, QSizeF(10, 10), 0, 5, QPointF(1, 1)));
    // The worker uses p and writes to sink, so the main thread leaves the sink alone until the
    // worker is done.
    QFuture<int> verified = QtConcurrent::run([this] {
        int valid = 0;
        for (int i = 0; i < 20; ++i)
            valid += p->VerifySignature(1);
        return valid;
    });
    // The checks in this loop are EXPECT and not ASSERT: leaving the test early would let TearDown
    // destroy p while the worker still uses it.
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(p->GetPageSize(i), QSizeF(210, 297));
        p->ReadPageContent(i);
        EXPECT_EQ(p->GetPage(i)->Layers.size(), 1);
    }
    // result() waits for the worker, which keeps p alive for as long as it is needed. All 20
    // rounds must have verified.
    EXPECT_EQ(verified.result(), 20);
}

} // namespace
