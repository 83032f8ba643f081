// Life of an instance: working folders, Open/OpenStream/Close, SaveFile,
// page queries, hostile packages, and the path and time helpers.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QBuffer>
#include <QDirIterator>
#include <QFileInfo>
#include <QImage>
#include <QSet>
#include <QTemporaryDir>

#include <sys/stat.h>

#include "OfdPackage.h"
#include "PaginEx.h"
#include "PackageUnzip.h"
#include "PaginExImpl.h"
#include "util.h"

using namespace OfdPackage;

namespace {

// Owns one library instance for a test's scope. It must not be copied, as each copy would destroy
// the same p.
struct Instance {
    IPaginEx* p = CreatePaginEx(nullptr);
    ~Instance() { DestroyPaginEx(p); }
    PaginImpl* impl() const { return static_cast<PaginImpl*>(p); }
};

QString TirvoOfdFolder()
{
    QString dir;
    GetTempDir(dir);  // makes one to learn the parent, then removes it
    QDir().rmdir(dir);
    // The path ends in a slash: "/x/y/" is cut to "/x/y", whose path() is "/x". Without the cut,
    // path() would give "/x/y" itself.
    return QFileInfo(dir.chopped(1)).path();
}

// Every path below folder (files and folders), relative.
QSet<QString> Listing(const QString& folder)
{
    QSet<QString> out;
    // Hidden and System are needed to see dot files, broken links and pipes as well. Links are
    // listed but not followed. A missing folder gives an empty set, the same as an empty one.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out.insert(QDir(folder).relativeFilePath(it.next()));
    return out;
}

// Keeps 200 instances alive at once, so a folder name used twice would leave the set smaller than
// 200. Only afterwards are all of them destroyed and their folders looked for again.
TEST(Lifecycle, InstancesGetDistinctPrivateFoldersThatGoWithThem)
{
    QVector<IPaginEx*> instances;
    QSet<QString> folders;
    for (int i = 0; i < 200; ++i) {
        instances.append(CreatePaginEx(nullptr));
        QString dir = static_cast<PaginImpl*>(instances.last())->WorkDir();
        ASSERT_FALSE(dir.isEmpty());
        struct stat st;
        // lstat does not follow links, so a link to a directory in the folder's place would fail
        // the S_ISDIR check.
        ASSERT_EQ(lstat(QFile::encodeName(dir).constData(), &st), 0) << dir.toStdString();
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        folders.insert(dir);
    }
    EXPECT_EQ(folders.size(), 200);
    // An open package in one instance is untouched by closing another.
    QTemporaryDir tmp;
    ASSERT_TRUE(WriteFile(tmp.filePath("a.ofd"), Zip(Basic(1))));
    ASSERT_TRUE(instances[0]->Open(tmp.filePath("a.ofd")));
    ASSERT_TRUE(instances[1]->Open(tmp.filePath("a.ofd")));
    QString copy0 = static_cast<PaginImpl*>(instances[0])->WorkOfd();
    QString copy1 = static_cast<PaginImpl*>(instances[1])->WorkOfd();
    EXPECT_NE(copy0, copy1);
    instances[1]->Close();
    EXPECT_TRUE(QFileInfo::exists(copy0));
    EXPECT_TRUE(QFileInfo::exists(static_cast<PaginImpl*>(instances[0])->WorkDir() + "OFD.xml"));
    for (IPaginEx*& p : instances)
        DestroyPaginEx(p);
    for (const QString& dir : folders)
        EXPECT_FALSE(QFileInfo::exists(dir)) << dir.toStdString();
    // The working copies are checked by their own paths, apart from the folders.
    EXPECT_FALSE(QFileInfo::exists(copy0));
    EXPECT_FALSE(QFileInfo::exists(copy1));
    IPaginEx* none = nullptr;
    DestroyPaginEx(none);
    EXPECT_EQ(none, nullptr);
}

// Takes one instance through its states in order: never opened, failed opens, an open without a
// document, a file, a second file, a stream, and closed. Later checks build on the state the
// earlier ones leave.
TEST(Lifecycle, OpenCloseAndQueries)
{
    QTemporaryDir tmp;
    QMap<QString, QByteArray> files = Basic(2);
    // Only page 1 gets a box of its own, 100 by 50. Page 0 has none and must report the document's
    // 210 by 297.
    files["Doc_0/Pages/Page_1/Content.xml"] =
        PageXml("<ofd:Area><ofd:PhysicalBox>0 0 100 50</ofd:PhysicalBox></ofd:Area>");
    ASSERT_TRUE(WriteFile(tmp.filePath("two.ofd"), Zip(files)));
    ASSERT_TRUE(WriteFile(tmp.filePath("one.ofd"), Zip(Basic(1))));
    ASSERT_TRUE(WriteFile(tmp.filePath("junk.ofd"), "this is no zip"));
    QMap<QString, QByteArray> noRoot = Basic(1);
    // Well-formed XML, but the DocBody names no DocRoot, so the package is expected to open with a
    // page count of -1.
    noRoot["OFD.xml"] = Xml("ofd:OFD", "<ofd:DocBody/>");
    ASSERT_TRUE(WriteFile(tmp.filePath("noroot.ofd"), Zip(noRoot)));
    QMap<QString, QByteArray> badXml = Basic(1);
    badXml["OFD.xml"] = "<ofd:OFD><unclosed>";
    ASSERT_TRUE(WriteFile(tmp.filePath("badxml.ofd"), Zip(badXml)));

    Instance i;
    // Before any Open the queries answer with -1, null or 0, and ReadPageContent just has to
    // return.
    EXPECT_EQ(i.p->GetPageCount(), -1);
    EXPECT_EQ(i.p->GetPageSize(0), QSizeF(-1, -1));
    EXPECT_EQ(i.p->GetOFD(), nullptr);
    EXPECT_EQ(i.p->GetSignatureCount(), 0);
    EXPECT_EQ(i.p->GetPage(0), nullptr);
    i.p->ReadPageContent(0);

    // Three ways to fail: no file, no zip, and a zip whose OFD.xml does not parse. Each must leave
    // the instance answering as if nothing had been opened.
    for (const char* bad : {"missing.ofd", "junk.ofd", "badxml.ofd"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(i.p->Open(tmp.filePath(bad)));
        EXPECT_EQ(i.p->GetPageCount(), -1);
        EXPECT_EQ(i.p->GetOFD(), nullptr);
    }
    ASSERT_TRUE(i.p->Open(tmp.filePath("noroot.ofd")));
    EXPECT_EQ(i.p->GetPageCount(), -1);

    ASSERT_TRUE(i.p->Open(tmp.filePath("two.ofd")));
    const QString dir = i.impl()->WorkDir();
    const QString firstCopy = i.impl()->WorkOfd();
    // The working copy holds the package as it was, byte for byte.
    EXPECT_EQ(ReadFile(firstCopy), ReadFile(tmp.filePath("two.ofd")));
    EXPECT_EQ(i.p->GetPageCount(), 2);
    EXPECT_EQ(i.p->GetOFD()->Version, "1.1");
    EXPECT_EQ(i.p->GetPageSize(0), QSizeF(210, 297));
    EXPECT_EQ(i.p->GetPageSize(1), QSizeF(100, 50));
    // One step outside either end: with two pages the valid indexes are 0 and 1.
    EXPECT_EQ(i.p->GetPageSize(-1), QSizeF(-1, -1));
    EXPECT_EQ(i.p->GetPageSize(2), QSizeF(-1, -1));
    ASSERT_TRUE(QFileInfo::exists(dir + "Doc_0/Pages/Page_1/Content.xml"));

    // A second Open closes the first: its files and copy go, the folder stays the same.
    ASSERT_TRUE(i.p->Open(tmp.filePath("one.ofd")));
    EXPECT_EQ(i.impl()->WorkDir(), dir);
    // The copy gets a new name at each Open although the folder is kept, so a path from WorkOfd
    // must not be held across opens.
    EXPECT_NE(i.impl()->WorkOfd(), firstCopy);
    EXPECT_FALSE(QFileInfo::exists(firstCopy));
    EXPECT_FALSE(QFileInfo::exists(dir + "Doc_0/Pages/Page_1/Content.xml"));
    EXPECT_EQ(i.p->GetPageCount(), 1);

    // SaveFile never overwrites; a new path gets a byte copy.
    ASSERT_TRUE(WriteFile(tmp.filePath("exists.ofd"), "keep me"));
    EXPECT_FALSE(i.p->SaveFile(tmp.filePath("exists.ofd")));
    EXPECT_EQ(ReadFile(tmp.filePath("exists.ofd")), "keep me");
    EXPECT_TRUE(i.p->SaveFile(tmp.filePath("saved.ofd")));
    EXPECT_EQ(ReadFile(tmp.filePath("saved.ofd")), ReadFile(tmp.filePath("one.ofd")));
    // The seven are two, one, junk, noroot, badxml, exists and saved; an eighth would be a
    // leftover of SaveFile. Files added to tmp above change this number.
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden).size(), 7);  // no temporary left

    // OpenStream reads from memory and makes no working copy.
    ASSERT_TRUE(i.p->OpenStream(Zip(Basic(3))));
    EXPECT_EQ(i.p->GetPageCount(), 3);
    // With no working copy there is nothing for SaveFile to write out, even though a document is
    // open.
    EXPECT_FALSE(i.p->SaveFile(tmp.filePath("stream.ofd")));
    i.p->Close();
    EXPECT_EQ(i.p->GetPageCount(), -1);
    EXPECT_TRUE(Listing(dir).isEmpty());
}

// Puts one bad entry at a time behind a good OFD.xml and tries both ways in, Open from a file and
// OpenStream from memory. Then it looks for stray files in the working folder, in the parent of
// all working folders, and at the absolute path.
TEST(Lifecycle, HostilePackagesAreRefusedAndWriteNothingOutside)
{
    QByteArray ofd = Basic(1)["OFD.xml"];
    struct Case {
        const char* name;
        QVector<Entry> entries;
    } cases[] = {
        {"dot-dot name", {{"OFD.xml", ofd}, {"../escaped_dotdot", "x"}}},
        {"dot-dot inside", {{"OFD.xml", ofd}, {"Doc_0/../../escaped_inner", "x"}}},
        {"absolute name", {{"OFD.xml", ofd}, {"/tmp/escaped_absolute", "x"}}},
        {"backslash", {{"OFD.xml", ofd}, {"..\\escaped_backslash", "x"}}},
        {"drive prefix", {{"OFD.xml", ofd}, {"C:/escaped_drive", "x"}}},
        {"link then file through it",
         {{"OFD.xml", ofd}, {"lnk", "..", S_IFLNK | 0777}, {"lnk/escaped_link", "x"}}},
        {"link alone", {{"OFD.xml", ofd}, {"lnk", "/etc/passwd", S_IFLNK | 0777}}},
        {"fifo entry", {{"OFD.xml", ofd}, {"pipe", "", S_IFIFO | 0644}}},
        {"same name twice", {{"OFD.xml", ofd}, {"OFD.xml", ofd}}},
        {"empty name", {{"OFD.xml", ofd}, {"", "x"}}},
    };
    const QString parent = TirvoOfdFolder();
    const QSet<QString> before = Listing(parent);
    QTemporaryDir tmp;
    Instance i;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray zip = Zip(c.entries);
        ASSERT_TRUE(WriteFile(tmp.filePath("hostile.ofd"), zip));
        EXPECT_FALSE(i.p->Open(tmp.filePath("hostile.ofd")));
        EXPECT_EQ(i.p->GetOFD(), nullptr);
        // OFD.xml comes first in each case, so an unpacker that wrote entries as it met them and
        // stopped at the bad one would leave that file here.
        EXPECT_TRUE(Listing(i.impl()->WorkDir()).isEmpty());
        EXPECT_FALSE(i.p->OpenStream(zip));
        EXPECT_TRUE(Listing(i.impl()->WorkDir()).isEmpty());
        i.p->Close();
    }
    QSet<QString> after = Listing(parent);
    // Each entry aimed outside the folder has "escaped" in its name. That tells a stray file from
    // the folders of live instances such as i, which also sit under the parent.
    for (const QString& path : after)
        EXPECT_FALSE(path.contains("escaped")) << path.toStdString();
    // The absolute path does not lie under the parent listed above, so it needs its own check.
    for (const char* outside : {"/tmp/escaped_absolute"})
        EXPECT_FALSE(QFileInfo::exists(outside));
    EXPECT_EQ(Listing(tmp.path()), QSet<QString>{"hostile.ofd"});
    // A local header naming another file than the directory, file or folder.
    for (const char* name : {"Doc_0/Document.xml", "Doc_0/"}) {
        SCOPED_TRACE(name);
        // name[6] tells the two cases apart: "Doc_0/" is six characters long, so index 6 is its
        // terminator and the entry is an empty folder. In the longer name it is 'D' and the entry
        // gets one byte.
        QByteArray zip = Zip(QVector<Entry>{{"OFD.xml", ofd}, {name, name[6] ? "x" : ""}});
        const int local = zip.indexOf(name);  // local headers come before the directory
        ASSERT_GT(local, 0);
        // The name must occur a second time, in the directory, or the change below would not make
        // the two differ.
        ASSERT_GT(zip.lastIndexOf(name), local);
        // The local header now says "DXc_0/..." while the directory still says "Doc_0/...".
        zip[local + 1] = 'X';
        ASSERT_TRUE(WriteFile(tmp.filePath("hostile.ofd"), zip));
        EXPECT_FALSE(i.p->Open(tmp.filePath("hostile.ofd")));
        EXPECT_TRUE(Listing(i.impl()->WorkDir()).isEmpty());
        EXPECT_FALSE(i.p->OpenStream(zip));
        i.p->Close();
        // Puts the 'o' back. That the same bytes now open shows the differing name was the only
        // reason for the refusal.
        zip[local + 1] = name[1];
        EXPECT_TRUE(i.p->OpenStream(zip));
        i.p->Close();
    }
    // The same package without the hostile entry opens.
    ASSERT_TRUE(WriteFile(tmp.filePath("fine.ofd"), Zip(QVector<Entry>{{"OFD.xml", ofd}, {"./Doc_0/x", "x"}})));
    // The second entry is called "./Doc_0/x": a leading "./" stays inside the package and is
    // accepted.
    EXPECT_TRUE(i.p->Open(tmp.filePath("fine.ofd")));
    (void)before;
}

// Seal packages inside a document share its budget of unpacked bytes: what
// they declare counts before anything is written, and what one gives back at
// close is free again.
TEST(Lifecycle, SealPackagesShareTheirDocumentsUnpackedBudget)
{
    // The two big files really hold five bytes each; only their declared sizes are raised to 200
    // MiB below. One seal thus claims about 400 MiB without the test writing that much.
    QByteArray seal = Zip(
        QVector<Entry>{{"OFD.xml", Basic(1)["OFD.xml"]}, {"Doc_0/big1.bin", "small"}, {"Doc_0/big2.bin", "small"}});
    ASSERT_TRUE(SetDeclaredSize(seal, "Doc_0/big1.bin", 200u * 1024 * 1024));
    ASSERT_TRUE(SetDeclaredSize(seal, "Doc_0/big2.bin", 200u * 1024 * 1024));
    Instance document;
    ASSERT_TRUE(document.p->OpenStream(Zip(Basic(1))));
    auto budget = std::make_shared<DocumentBudget>();
    Instance seals[3];
    // The budget has to be set before OpenStream, since opening is what draws on it.
    for (Instance& s : seals)
        s.impl()->ShareBudget(budget);
    EXPECT_TRUE(seals[0].p->OpenStream(seal));
    // Two seals claim about 800 MiB together and fit. The third would bring it to about 1200 MiB
    // and is refused, so the shared limit must lie between the two figures.
    EXPECT_TRUE(seals[1].p->OpenStream(seal));
    EXPECT_TRUE(seals[1].p->BudgetMessages().isEmpty());
    EXPECT_FALSE(seals[2].p->OpenStream(seal));
    EXPECT_TRUE(Listing(seals[2].impl()->WorkDir()).isEmpty());
    EXPECT_EQ(seals[2].p->BudgetMessages(), QStringList{QString::fromUtf8("解压数据超出限额，其余内容未显示")});
    // Closing returns this seal's 400 MiB, so the same bytes that were just refused now open.
    seals[0].p->Close();
    EXPECT_TRUE(seals[2].p->OpenStream(seal));
}

// The directory's declared sizes decide before anything is written, each
// entry stops at the size it declares, and the limits are absolute: a
// picture that packs a thousand to one is no threat.
TEST(Lifecycle, UnpackingIsJudgedFromTheDirectoryBeforeWriting)
{
    const QByteArray ofd = Basic(1)["OFD.xml"];
    const QVector<Entry> head{{"OFD.xml", ofd}};
    QByteArray oversized = Zip(QVector<Entry>{{"OFD.xml", ofd}, {"Doc_0/big.bin", "small"}});
    // Five real bytes declared as 300 MiB: the declaration alone must get the package refused.
    ASSERT_TRUE(SetDeclaredSize(oversized, "Doc_0/big.bin", 300u * 1024 * 1024));
    QByteArray liar = Zip(QVector<Entry>{{"OFD.xml", ofd}, {"Doc_0/liar.bin", QByteArray(100000, 'x')}});
    // The opposite case: 100,000 real bytes declared as 10. This shows only while unpacking, so
    // OFD.xml and up to 10 bytes may already be on disk when it fails.
    ASSERT_TRUE(SetDeclaredSize(liar, "Doc_0/liar.bin", 10));
    QImage white(1200, 1200, QImage::Format_RGB888);
    white.fill(Qt::white);
    QByteArray bmp;
    QBuffer bmpBuffer(&bmp);
    ASSERT_TRUE(bmpBuffer.open(QIODevice::WriteOnly) && white.save(&bmpBuffer, "BMP"));
    // 1200 x 1200 pixels at 3 bytes make 4,320,000 bytes, just above the 4,194,304 compared with
    // here.
    ASSERT_GT(bmp.size(), 4 * 1024 * 1024);
    const QByteArray whiteZip = Zip(QVector<Entry>{{"OFD.xml", ofd}, {"Doc_0/Res/white.bmp", bmp}});
    ASSERT_LT(whiteZip.size(), 64 * 1024);  // packs about a thousand to one
    // 3,000 entries of 1 MiB would unpack to nearly 3 GiB. Each is modest alone, so only their sum
    // can get the package refused.
    const QByteArray zeros = ZipCopies(head, "Doc_0/zeros_", QByteArray(1024 * 1024, '\0'), 3000);
    ASSERT_LT(zeros.size(), 8 * 1024 * 1024);

    struct Case {
        const char* name;
        QByteArray zip;
        bool opens;
        // 0 means that not even OFD.xml, the first entry, may be written.
        qint64 mostWritten;  // bytes in the folder afterwards, at most
    } cases[] = {
        {"3,000 entries of 1 MiB zeros", zeros, false, 0},
        {"one entry declared too large", oversized, false, 0},
        {"entry longer than declared", liar, false, ofd.size() + 10},
        {"white picture packed 1000:1", whiteZip, true, ofd.size() + bmp.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir tmp;
        // Ends in a slash, as WorkDir does.
        const QString folder = tmp.path() + "/";
        // QBuffer takes a pointer to a non-const array, hence the copy from the const case.
        QByteArray bytes = c.zip;
        QBuffer device(&bytes);
        ASSERT_TRUE(device.open(QIODevice::ReadOnly));
        QString error;
        EXPECT_EQ(PackageUnzip::Extract(&device, folder, &error, nullptr), c.opens) << error.toStdString();
        // Summed after failures as well, because a refused package must also stay within its
        // limit.
        qint64 written = 0;
        QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            written += it.fileInfo().size();
        }
        EXPECT_LE(written, c.mostWritten);
    }

    // Through the library: the white picture's package opens, byte for byte.
    Instance i;
    ASSERT_TRUE(i.p->OpenStream(whiteZip));
    EXPECT_EQ(ReadFile(i.impl()->WorkDir() + "Doc_0/Res/white.bmp"), bmp);
    EXPECT_FALSE(i.p->OpenStream(zeros));
}

// RelativePath turns loc into a full path in place, or into an empty string when it would leave
// the package. A leading slash means the package root, whatever the base; otherwise loc starts
// from the base's folder.
TEST(Lifecycle, RelativePathStaysInsideThePackage)
{
    Instance i;
    const QString root = i.impl()->WorkDir();
    // Doc_0 has to exist on disk: the base root + "Doc_0" has no trailing slash but is expected to
    // count as a folder. Doc_0/Document.xml is not there and counts as a file in Doc_0.
    QDir().mkpath(root + "Doc_0");
    struct Case {
        QString base, loc, expected;
    } cases[] = {
        {"anything", "/Doc_0/Document.xml", root + "Doc_0/Document.xml"},
        {root + "Doc_0/Document.xml", "Pages/Page_0/Content.xml", root + "Doc_0/Pages/Page_0/Content.xml"},
        {root + "Doc_0/Document.xml", "../Res/x.png", root + "Res/x.png"},
        {root + "Doc_0", "Res/./a//b.png", root + "Doc_0/Res/a/b.png"},
        {root, "OFD.xml", root + "OFD.xml"},
        {root + "Doc_0/Document.xml", "../../outside.xml", ""},
        {root, "/../../../etc/passwd", ""},
        {root + "Doc_0/Document.xml", "/Doc_0/../../x", ""},
    };
    // From Doc_0/Document.xml, "../Res/x.png" climbs once to the root and is fine, while
    // "../../outside.xml" climbs once more and must come back empty.
    for (const Case& c : cases) {
        SCOPED_TRACE((c.base + " + " + c.loc).toStdString());
        QString loc = c.loc;
        i.impl()->RelativePath(c.base, loc);
        EXPECT_EQ(loc, c.expected);
    }
    EXPECT_EQ(i.impl()->ConvertStlocWithRoot(root + "Doc_0/Document.xml"), "/Doc_0/Document.xml");
}

TEST(Lifecycle, StringToTime)
{
    // An offset is subtracted to reach UTC: 03:04:05 at +08'00' is 19:04:05 UTC the day before,
    // base - 28800. Fractions of a second are dropped. The compact form needs a zone and gives 0
    // without one, whereas the dashed form may omit it. A result of 0 stands for text that could
    // not be read.
    const time_t base = 1577934245;  // 2020-01-02 03:04:05 UTC
    struct Case {
        const char* text;
        time_t expected;
    } cases[] = {
        {"20200102030405Z", base},
        {"20200102030405+08'00'", base - 8 * 3600},
        {"20200102030405+05'30'", base - 5 * 3600 - 30 * 60},
        {"20200102030405-0530x", base + 5 * 3600 + 30 * 60},
        {"20200102030405+0800", 0},
        {"20200102030405", 0},
        {"20200102030405X", 0},
        {"", 0},
        {"20201399030405Z", 0},
        {"20200102030405.763Z", base},
        {"20200102030405.5+08'00'", base - 8 * 3600},
        {"20200102030405.763", 0},
        {"2020-01-02 03:04:05Z", base},
        {"2020-01-02T03:04:05.25+08:00", base - 8 * 3600},
        {"2020-01-02 03:04:05-0530", base + 5 * 3600 + 30 * 60},
        {"2020-01-02 03:04:05+08", base - 8 * 3600},
        {"2020-01-02 03:04:05 UTC", 0},
        {"2020-13-02 03:04:05", 0},
        {"2020/01/02 03:04:05", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(StringToTime(QString::fromLatin1(c.text)), c.expected);
    }
    // Without a zone the dashed form is the computer's local time.
    EXPECT_EQ(StringToTime("2021-05-19 20:53:44"),
              QDateTime(QDate(2021, 5, 19), QTime(20, 53, 44), Qt::LocalTime).toSecsSinceEpoch());
}

} // namespace
