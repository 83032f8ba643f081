// Signing with an SM2 software key and its seal through the cryptography
// library, judged by outside code: unzip -t, xmllint, openssl dgst -sm3 and
// the BouncyCastle checker; signed packages of other software verified.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstring>

#include "ESealSink.h"
#include "OfdPackage.h"
#include "PaginEx.h"
#include "PaginExImpl.h"
#include "ScopedEnv.h"
#include "SoftKeyFixture.h"
#include "tirvo_crypto.h"

using namespace OfdPackage;
using namespace TIRVO_CRYPTO;

namespace {

// The tests sign generated OFD packages with a software key, then verify them, and a signed
// package from other software, through IPaginEx and mostly also with external tools. The fixture
// sets up one key, one key box and one sink for the whole suite; each test opens its packages with
// that sink and reads the digest verdict back from it after a verification. Later tests share a
// pattern: seal a package once, unzip it to a map of files, alter or re-sign entries, zip it again
// and open the result. Helpers between the tests build the altered entries, pictures and resource
// files, so each table row states only what differs and what should be seen.
const QString kChecker = QStringLiteral(TIRVO_SHARED_DIR "/tools/bc-check/bc-check");

// The code stays -1 when the program did not start, ran out of time or crashed, so a comparison
// with 0 fails in those cases too.
struct Result {
    int code = -1;
    QString out;
};

// Runs a program to its end and collects what it prints. Input is queued before the process has
// started, which QProcess allows, and closing the write channel gives a program that reads
// standard input its end of file, even when there is no input.
Result RunTool(const QString& program, const QStringList& args, const QByteArray& input = QByteArray())
{
    QProcess p;
    p.start(program, args);
    p.write(input);
    p.closeWriteChannel();
    Result r;
    // False both after two minutes and when the program could not be started. Either way the
    // result keeps code -1 and an empty text.
    if (!p.waitForFinished(120000)) {
        p.kill();
        // Waits for the killed process to be gone before the QProcess object is destroyed.
        p.waitForFinished();
        return r;
    }
    // After a crash exitCode() has no meaning, so the exit status is asked first and a crash
    // becomes -1.
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    // Standard output comes first, then standard error. The check that a report starts with
    // "VALID" relies on this order: a warning on standard error can't push the verdict away from
    // the front.
    r.out = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
    return r;
}

// Making a key and starting the engines is done once for the suite, so the members are static and
// the tests share them. A test must leave the key, box and sink usable for the next one.
class SigningCheck : public ::testing::Test {
protected:
    // The order matters: the key directory exists and TIRVO_KEY_ROOT names it, the key is made,
    // the seal is added to that key, and only then are the engines started and a key box created.
    // UseFirstKey comes last because it needs the box and the PIN the key was made with.
    static void SetUpTestSuite()
    {
        dir = new QTemporaryDir;
        const QString root = dir->filePath("keys");
        QDir().mkpath(root);
        env = new ScopedEnv;
        env->Set("TIRVO_KEY_ROOT", QFile::encodeName(root).toStdString());
        ASSERT_EQ(SoftKeyFixture::MakeKey(root, "sm2", "123456", QString::fromUtf8("张三"), "OFD0001"), "OFD0001");
        QString picture = SoftKeyFixture::MakeSealPicture(dir->path(), "seal", Qt::red, 160);
        ASSERT_TRUE(SoftKeyFixture::AddSeal(root, "OFD0001", picture, QString::fromUtf8("公章"), 40, 40));
        ASSERT_EQ(InitEngines(), 0);
        box = CreateKeyBox();
        ASSERT_TRUE(sink.UseFirstKey(box, "123456"));
    }
    static void TearDownTestSuite()
    {
        // Undoes the setup backwards: the box goes while the engines still run, and the
        // environment and the key directory go only after the engines have stopped.
        DestroyKeyBox(box);
        UnintEngines();
        delete env;
        delete dir;
    }

    // The zipped `package`, written as `folder`/in.ofd, sealed once on its
    // first page and saved as `out`.
    static void SealOnce(const QByteArray& package, const QTemporaryDir& folder, const QString& out)
    {
        // An ASSERT in a helper only returns from the helper, not from the test that called it.
        // Callers therefore wrap the call in ASSERT_NO_FATAL_FAILURE, or they would go on with a
        // package that was never written.
        ASSERT_TRUE(WriteFile(folder.filePath("in.ofd"), package));
        IPaginEx* p = CreatePaginEx(&sink);
        ASSERT_TRUE(p->Open(folder.filePath("in.ofd")));
        ASSERT_TRUE(p->SignSingle(OFD_DIGEST_SM3, sink.seal, QSizeF(40, 40), 0, QPointF(20, 30)));
        ASSERT_TRUE(p->SaveFile(folder.filePath(out)));
        DestroyPaginEx(p);
    }

    static QTemporaryDir* dir;
    static ScopedEnv* env;
    static void* box;
    // Every instance the tests create gets this one sink. Its lastDigestsOk tells of the latest
    // verification, so a test reads it straight after the VerifySignature call it belongs to,
    // before another call can replace it.
    static ESealSink sink;
};

QTemporaryDir* SigningCheck::dir = nullptr;
ScopedEnv* SigningCheck::env = nullptr;
void* SigningCheck::box = nullptr;
ESealSink SigningCheck::sink;

TEST_F(SigningCheck, OneAndTwoSignaturesJudgedByOutsideCheckers)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(WriteFile(tmp.filePath("in.ofd"), Zip(Basic(3))));
    IPaginEx* p = CreatePaginEx(&sink);
    ASSERT_TRUE(p->Open(tmp.filePath("in.ofd")));
    // The directory where the opened package lies unpacked, ending in a slash, as the paths below
    // are appended to it directly. It is used while p is still open, so the checks see the same
    // files that p works on.
    const QString root = static_cast<PaginImpl*>(p)->WorkDir();
    ASSERT_TRUE(p->SignSingle(OFD_DIGEST_SM3, sink.seal, QSizeF(40, 40), 0, QPointF(20, 30)));
    ASSERT_TRUE(p->SaveFile(tmp.filePath("one.ofd")));
    ASSERT_TRUE(p->SignPaging(OFD_DIGEST_SM3, sink.seal, QSizeF(40, 40), 0, 2, 100, 0));
    // Both signatures are made in one open instance with a save after each. one.ofd therefore
    // holds the first alone, two.ofd holds both, and the work directory ends up with Sign_0 and
    // Sign_1.
    ASSERT_TRUE(p->SaveFile(tmp.filePath("two.ofd")));

    for (const char* name : {"one.ofd", "two.ofd"}) {
        SCOPED_TRACE(name);
        Result unzip = RunTool("unzip", {"-t", "-q", tmp.filePath(name)});
        EXPECT_EQ(unzip.code, 0) << unzip.out.toStdString();
        Result check = RunTool(kChecker, {"--strict", "ofd", tmp.filePath(name)});
        EXPECT_EQ(check.code, 0) << check.out.toStdString();
        // Looked for separately because "INVALID" contains "VALID": the count of "VALID ofd sig"
        // below would also count a line that reads "INVALID ofd sig".
        EXPECT_FALSE(check.out.contains("INVALID")) << check.out.toStdString();
    }
    EXPECT_EQ(RunTool(kChecker, {"--strict", "ofd", tmp.filePath("two.ofd")}).out.count("VALID ofd sig"), 2);

    // Where the files are, well-formed, each digest as openssl computes it.
    for (const char* xml : {"OFD.xml", "Doc_0/Signs/Signatures.xml", "Doc_0/Signs/Sign_0/Signature.xml",
                            "Doc_0/Signs/Sign_1/Signature.xml"}) {
        Result lint = RunTool("xmllint", {"--noout", root + xml});
        EXPECT_EQ(lint.code, 0) << xml << lint.out.toStdString();
    }
    for (const char* sign : {"Sign_0", "Sign_1"}) {
        SCOPED_TRACE(sign);
        const QString folder = root + "Doc_0/Signs/" + sign + "/";
        EXPECT_EQ(ReadFile(folder + "Seal.esl"), sink.seal);
        const QByteArray xml = ReadFile(folder + "Signature.xml");
        // Captures the file a reference names and its digest in base64. The \s* allows line breaks
        // or indentation between the two elements.
        QRegularExpression ref("<ofd:Reference FileRef=\"([^\"]+)\">\\s*<ofd:CheckValue>([^<]+)</ofd:CheckValue>");
        int count = 0;
        for (auto it = ref.globalMatch(QString::fromUtf8(xml)); it.hasNext(); ++count) {
            auto m = it.next();
            QProcess sh;
            // The path is handed over as the script's $1, with "sh" filling $0, so it needs no
            // quoting inside the command text. mid(1) takes off the leading slash of the package
            // path: "/OFD.xml" becomes root + "OFD.xml". The digest is computed as raw bytes and
            // then turned to base64, the form CheckValue holds.
            sh.start("sh", {"-c", "openssl dgst -sm3 -binary \"$1\" | base64", "sh", root + m.captured(1).mid(1)});
            ASSERT_TRUE(sh.waitForFinished(30000));
            // base64 ends its output with a newline, which trimmed() removes before the
            // comparison.
            EXPECT_EQ(m.captured(2), QString::fromLatin1(sh.readAllStandardOutput()).trimmed()) << m.captured(1).toStdString();
        }
        // Without a lower bound the loop would pass when the pattern matched nothing at all.
        EXPECT_GE(count, 5);
        Result ses = RunTool(kChecker, {"--strict", "ses", folder + "SignedValue.dat", folder + "Signature.xml"});
        EXPECT_EQ(ses.code, 0) << ses.out.toStdString();
        EXPECT_TRUE(ses.out.startsWith("VALID")) << ses.out.toStdString();
    }
    // Our verification agrees, for both.
    EXPECT_TRUE(p->VerifySignature(1));
    // The second signature made in a package has ID 3, not 2; the next test finds the same two
    // IDs, 1 and 3, written in the list.
    EXPECT_TRUE(p->VerifySignature(3));

    // The seal picture decodes once: white is transparent.
    ASSERT_TRUE(p->ParserESeal(1));
    // An entry is a pair: first is the line in Signatures.xml, second is the signature description
    // read from the file that line points to.
    const SealImage* picture = p->GetOFD()->DocBodies[0]->Signatures->Entries[0].second->SignedInfo->SealImage;
    ASSERT_NE(picture, nullptr);
    ASSERT_NE(picture->Image, nullptr);
    EXPECT_EQ(picture->Width, 40);
    EXPECT_TRUE(picture->Image->hasAlphaChannel());
    // With the signed value gone, the two calls below part ways: ParserESeal still succeeds
    // because it keeps the picture it decoded above, while VerifySignature needs the file each
    // time and fails. Asking for the seal only after the removal would not show this.
    QFile::remove(root + "Doc_0/Signs/Sign_0/SignedValue.dat");
    EXPECT_TRUE(p->ParserESeal(1));  // decoded before, not read again
    EXPECT_FALSE(p->VerifySignature(1));
    DestroyPaginEx(p);
}

TEST_F(SigningCheck, OtherProducersSignedPackage)
{
    QTemporaryDir tmp;
    const QString original = QStringLiteral(TIRVO_SHARED_DIR "/fixtures/ofd/v4signed.ofd");
    IPaginEx* p = CreatePaginEx(&sink);
    ASSERT_TRUE(p->Open(original));
    ASSERT_EQ(p->GetSignatureCount(), 1);
    const int id = p->GetSignatureID(0);
    EXPECT_TRUE(p->VerifySignature(id));
    EXPECT_TRUE(sink.lastDigestsOk);
    // Run without --strict here, unlike the checks on packages that hold only signatures made by
    // these tests.
    EXPECT_EQ(RunTool(kChecker, {"ofd", original}).code, 0);
    // Its seal picture is itself an OFD package, opened by a nested instance.
    ASSERT_TRUE(p->ParserESeal(id));
    const SealImage* picture = p->GetOFD()->DocBodies[0]->Signatures->Entries[0].second->SignedInfo->SealImage;
    ASSERT_NE(picture->SealOfd, nullptr);
    EXPECT_EQ(picture->Type.toLower(), "ofd");
    EXPECT_GE(picture->SealOfd->GetPageCount(), 1);

    // Signing on top keeps the first valid.
    ASSERT_TRUE(p->SignSingle(OFD_DIGEST_SM3, sink.seal, QSizeF(40, 40), 0, QPointF(100, 50)));
    // The new signature adds files of its own and must leave the ones the first signature lists as
    // they were, or the first one's digests would no longer match.
    EXPECT_TRUE(p->VerifySignature(id));
    ASSERT_TRUE(p->SaveFile(tmp.filePath("more.ofd")));
    // The exit code and the count are needed together: the code shows that the checker accepted
    // the package, the count that it found both signatures in it.
    Result more = RunTool(kChecker, {"ofd", tmp.filePath("more.ofd")});
    EXPECT_EQ(more.code, 0) << more.out.toStdString();
    EXPECT_EQ(more.out.count("VALID ofd sig"), 2);

    // One changed byte in the page file: both say invalid.
    const QString root = static_cast<PaginImpl*>(p)->WorkDir();
    // The edit is made in the work directory while p stays open. It shows that VerifySignature
    // reads the files again and does not repeat its earlier result.
    QByteArray page = ReadFile(root + "Doc_0/Pages/Page_0/Content.xml");
    // Puts in 'A', or 'B' where the middle byte is already 'A', so the byte surely changes while
    // the file keeps its length.
    page[page.size() / 2] = page[page.size() / 2] == 'A' ? 'B' : 'A';
    ASSERT_TRUE(WriteFile(root + "Doc_0/Pages/Page_0/Content.xml", page));
    EXPECT_FALSE(p->VerifySignature(id));
    EXPECT_FALSE(sink.lastDigestsOk);
    QProcess zip;
    // Zipping from inside the work directory gives entry names that start at the package root,
    // such as "OFD.xml", with no directory of this machine in front.
    zip.setWorkingDirectory(root);
    zip.start("zip", {"-q", "-r", tmp.filePath("tampered.ofd"), "."});
    // The outside check of the altered package runs only where a zip program can be started and
    // succeeds. Elsewhere the test rests on the two expectations above.
    if (zip.waitForStarted(5000) && zip.waitForFinished(60000) && zip.exitCode() == 0) {
        Result tampered = RunTool(kChecker, {"ofd", tmp.filePath("tampered.ofd")});
        EXPECT_NE(tampered.code, 0);
        EXPECT_TRUE(tampered.out.contains("INVALID")) << tampered.out.toStdString();
    }
    DestroyPaginEx(p);
}

// Signatures told apart entry by entry: IDs that are no plain numbers, and
// a list extended by a forger with a copy of a valid seal moved elsewhere
// under the same ID text or the same number with a leading zero.
TEST_F(SigningCheck, EachListEntryIsJudgedOnItsOwn)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(WriteFile(tmp.filePath("in.ofd"), Zip(Basic(1))));
    IPaginEx* p = CreatePaginEx(&sink);
    ASSERT_TRUE(p->Open(tmp.filePath("in.ofd")));
    ASSERT_TRUE(p->SignSingle(OFD_DIGEST_SM3, sink.seal, QSizeF(40, 40), 0, QPointF(20, 30)));
    // A change after the first signature, covered by the second only.
    const QString page = static_cast<PaginImpl*>(p)->WorkDir() + "Doc_0/Pages/Page_0/Content.xml";
    // An XML comment changes the page's bytes and so its digest, but not what the page shows. The
    // first signature holds the digest from before this edit, the second the one after it.
    ASSERT_TRUE(WriteFile(page, ReadFile(page).replace("</ofd:Page>", "<!-- later --></ofd:Page>")));
    ASSERT_TRUE(p->SignSingle(OFD_DIGEST_SM3, sink.seal, QSizeF(40, 40), 0, QPointF(100, 30)));
    ASSERT_TRUE(p->SaveFile(tmp.filePath("two.ofd")));
    DestroyPaginEx(p);
    // Unzipped to a map from entry name to content, so entries can be edited in memory and zipped
    // to a new package.
    QMap<QString, QByteArray> files = Unzip(tmp.filePath("two.ofd"));
    QByteArray& list = files["Doc_0/Signs/Signatures.xml"];
    // Makes sure that both texts are there. QByteArray::replace does nothing without a match, and
    // the test would then go on with plain numeric IDs.
    ASSERT_TRUE(list.contains("ID=\"1\"") && list.contains("ID=\"3\""));
    list.replace("ID=\"1\"", "ID=\"s001\"").replace("ID=\"3\"", "ID=\"s007\"");
    ASSERT_TRUE(WriteFile(tmp.filePath("named.ofd"), Zip(files)));

    p = CreatePaginEx(&sink);
    ASSERT_TRUE(p->Open(tmp.filePath("named.ofd")));
    ASSERT_EQ(p->GetSignatureCount(), 2);
    // "s001" and "s007" are not numbers, so the entries are numbered by their place in the list, 1
    // and 2. The digits in the text play no part, or the second would be 7.
    EXPECT_EQ(p->GetSignatureID(0), 1);
    EXPECT_EQ(p->GetSignatureID(1), 2);
    // The page was edited after this signature was made, so its digest of the page no longer
    // matches. The second signature was made after the edit and verifies, which shows that each
    // number leads to its own entry.
    EXPECT_FALSE(p->VerifySignature(1));
    EXPECT_FALSE(sink.lastDigestsOk);
    EXPECT_TRUE(p->VerifySignature(2));
    EXPECT_TRUE(sink.lastDigestsOk);
    DestroyPaginEx(p);

    // The forged copies, from a package signed by other software.
    const QMap<QString, QByteArray> original = Unzip(QStringLiteral(TIRVO_SHARED_DIR "/fixtures/ofd/v4signed.ofd"));
    const QByteArray signature = original.value("Doc_0/Signs/Sign_0/Signature.xml");
    // Guards the replacement below: if the boundary were written differently in the package, the
    // copy would stay the same as the original and the seal would not have moved.
    ASSERT_TRUE(signature.contains("Boundary=\"90.00 8.00 30.00 20.00\""));
    // "1" repeats the first entry's ID text, and "01" differs as text but is the same number. In
    // both cases the copy must get an ID of its own, or a caller could ask about one entry and be
    // told about the other.
    for (const char* id : {"1", "01"}) {
        SCOPED_TRACE(id);
        QMap<QString, QByteArray> forged = original;
        forged["Doc_0/Signs/Sign_1/Signature.xml"] =
            QByteArray(signature).replace("Boundary=\"90.00 8.00 30.00 20.00\"", "Boundary=\"150.00 60.00 30.00 20.00\"");
        QByteArray& entries = forged["Doc_0/Signs/Signatures.xml"];
        ASSERT_TRUE(entries.contains("</ofd:Signatures>"));
        entries.replace("</ofd:Signatures>", QByteArray("<ofd:Signature ID=\"") + id +
                                                 "\" BaseLoc=\"/Doc_0/Signs/Sign_1/Signature.xml\"/></ofd:Signatures>");
        const QString path = tmp.filePath(QString("forged-%1.ofd").arg(id));
        ASSERT_TRUE(WriteFile(path, Zip(forged)));
        p = CreatePaginEx(&sink);
        ASSERT_TRUE(p->Open(path));
        ASSERT_EQ(p->GetSignatureCount(), 2);
        const int first = p->GetSignatureID(0), copy = p->GetSignatureID(1);
        EXPECT_EQ(first, 1);
        EXPECT_NE(copy, first);
        // The moved boundary changes the bytes of the description, while the value it refers to
        // was made over the first one's bytes. The copy fails, and the first entry must still
        // verify afterwards.
        EXPECT_FALSE(p->VerifySignature(copy));
        EXPECT_FALSE(sink.lastDigestsOk);  // the value it points at is the first entry's
        EXPECT_TRUE(p->VerifySignature(first));
        DestroyPaginEx(p);
    }
}

// Packages whose signature is of type "Sign" (a PKCS#7 value), built by the
// test's sink and zipped again with the list entry's type set.
TEST_F(SigningCheck, SignTypePkcs7Packages)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(WriteFile(tmp.filePath("in.ofd"), Zip(Basic(1))));
    // The same package is signed in both forms, so only the form of the PKCS#7 value differs
    // between the passes. Each result is opened by a new instance and read from the saved file.
    for (auto form : {ESealSink::DETACHED, ESealSink::ATTACHED_OVER_DIGEST}) {
        SCOPED_TRACE(form == ESealSink::DETACHED ? "detached" : "attached over SM3");
        IPaginEx* p = CreatePaginEx(&sink);
        ASSERT_TRUE(p->Open(tmp.filePath("in.ofd")));
        const QString package = tmp.filePath(form == ESealSink::DETACHED ? "detached.ofd" : "attached.ofd");
        ASSERT_TRUE(sink.SaveSignPackage(p, form, package));
        DestroyPaginEx(p);

        p = CreatePaginEx(&sink);
        ASSERT_TRUE(p->Open(package));
        ASSERT_EQ(p->GetSignatureCount(), 1);
        // Shows that the type reached the list entry as read back. Without it the checks below
        // might pass on a package that is not of this kind.
        EXPECT_EQ(p->GetOFD()->DocBodies[0]->Signatures->Entries[0].first->Type, "Sign");
        EXPECT_TRUE(p->VerifySignature(1));
        EXPECT_TRUE(sink.lastDigestsOk);
        EXPECT_FALSE(p->ParserESeal(1));  // a PKCS#7 value carries no seal
        Result check = RunTool(kChecker, {"ofd", package});
        EXPECT_EQ(check.code, 0) << check.out.toStdString();

        // One changed byte of Signature.xml: its signature no longer verifies.
        const QString xmlPath = static_cast<PaginImpl*>(p)->WorkDir() + "Doc_0/Signs/Sign_0/Signature.xml";
        QByteArray xml = ReadFile(xmlPath);
        // Swaps one letter for another, so the XML stays well-formed and as long as before. No
        // listed file changes; only the signed description itself does.
        xml.replace("TIRVO", "TIRVP");
        ASSERT_TRUE(WriteFile(xmlPath, xml));
        EXPECT_FALSE(p->VerifySignature(1));
        DestroyPaginEx(p);
    }
}

} // namespace

namespace {

// Signs Sign_0's description again after edit, as a signer would that lists
// other files than ours.
void Resign(ESealSink& sink, QMap<QString, QByteArray>& files, const QRegularExpression& drop)
{
    // Takes the references matching drop out of the description, has the sink sign the shorter
    // text and stores the new value next to it. The digests that remain are kept as they were and
    // not computed again, so a file changed later still fails against its reference.
    const QString folder = QStringLiteral("Doc_0/Signs/Sign_0/");
    QByteArray& xml = files[folder + "Signature.xml"];
    xml = QString::fromUtf8(xml).remove(drop).toUtf8();
    QByteArray value;
    ASSERT_EQ(sink.OnSign(OFD_DIGEST_SM3, "/" + folder + "Signature.xml", xml, value), 0);
    files[folder + "SignedValue.dat"] = value;
}

QRegularExpression DropReference(const QString& fileRef)
{
    // The file name is escaped because it goes into a pattern: the dot in "/OFD.xml" must match
    // only a dot. The whole element is matched, digest included, so what remains is still
    // well-formed.
    return QRegularExpression("<ofd:Reference FileRef=\"" + QRegularExpression::escape(fileRef) +
                              "\">\\s*<ofd:CheckValue>[^<]*</ofd:CheckValue>\\s*</ofd:Reference>");
}

} // namespace

// A signature reads unchanged only for what the document shows: files it
// loads but the signature does not list are named; a signature that lists
// nothing, or not the document file, is invalid.
TEST_F(SigningCheck, CoverageFollowsWhatTheDocumentLoads)
{
    QTemporaryDir tmp;
    QMap<QString, QByteArray> in = Basic(1);
    // The document names a template file that is not in the package when it is signed. The
    // signature therefore can't list it, and the "template added after signing" case can supply it
    // later without touching a signed file.
    in["Doc_0/Document.xml"].replace("</ofd:MaxUnitID>",
                                     "</ofd:MaxUnitID><ofd:TemplatePage ID=\"30\" BaseLoc=\"Tpls/Tpl_0/Content.xml\"/>");
    ASSERT_NO_FATAL_FAILURE(SealOnce(Zip(in), tmp, "signed.ofd"));
    const QMap<QString, QByteArray> original = Unzip(tmp.filePath("signed.ofd"));
    const QByteArray void_ = PageXml("<ofd:Content><ofd:Layer ID=\"40\"><ofd:TextObject ID=\"41\" Boundary=\"0 0 90 9\" "
                                     "Font=\"1\" Size=\"5\"><ofd:TextCode X=\"0\" Y=\"5\">VOID 9999</ofd:TextCode>"
                                     "</ofd:TextObject></ofd:Layer></ofd:Content>");
    const QString page = QStringLiteral("Doc_0/Pages/Page_0/Content.xml");
    // Each row starts from the same signed package, leaves out the references that match drop and
    // signs again, then applies changes. With the page left out and replaced, every digest still
    // listed matches, so the signature is valid but the page is named. With DocRoot moved, the
    // signature still lists Doc_0/Document.xml while the document opened is Doc_1/Document.xml, so
    // it is invalid. The last pattern lets the dot match line breaks and runs from the first
    // reference to the last.
    const struct {
        const char* name;
        QRegularExpression drop;  // references left out, signed anew
        QMap<QString, QByteArray> changes;
        bool valid;
        QStringList uncovered;
    } cases[] = {
        {"untouched", QRegularExpression(), {}, true, {}},
        {"page left out and changed", DropReference("/" + page), {{page, void_}}, true, {"/" + page}},
        {"template added after signing", QRegularExpression(), {{"Doc_0/Tpls/Tpl_0/Content.xml", void_}}, true,
         {"/Doc_0/Tpls/Tpl_0/Content.xml"}},
        {"OFD.xml left out, DocRoot moved", DropReference("/OFD.xml"),
         {{"OFD.xml", QByteArray(original.value("OFD.xml")).replace("Doc_0/Document.xml", "Doc_1/Document.xml")},
          {"Doc_1/Document.xml", QByteArray(original.value("Doc_0/Document.xml"))},
          {"Doc_1/Pages/Page_0/Content.xml", void_}},
         false, {}},
        {"nothing listed", QRegularExpression("<ofd:Reference .*</ofd:Reference>",
                                              QRegularExpression::DotMatchesEverythingOption),
         {{page, void_}}, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QMap<QString, QByteArray> files = original;
        // A default QRegularExpression has an empty pattern, which here means that the signature
        // is kept as first made.
        if (!c.drop.pattern().isEmpty())
            Resign(sink, files, c.drop);
        for (auto it = c.changes.begin(); it != c.changes.end(); ++it)
            files[it.key()] = it.value();
        const QString path = tmp.filePath("case.ofd");
        QFile::remove(path);
        ASSERT_TRUE(WriteFile(path, Zip(files)));
        IPaginEx* p = CreatePaginEx(&sink);
        ASSERT_TRUE(p->Open(path));
        EXPECT_EQ(p->VerifySignature(1), c.valid);
        EXPECT_EQ(sink.lastDigestsOk, c.valid);
        // The list of uncovered files is compared only for a valid signature; for an invalid one
        // the verdict is all that is checked.
        if (c.valid) {
            EXPECT_EQ(p->UncoveredFiles(1), c.uncovered);
        }
        DestroyPaginEx(p);
    }

    // The outside invoice names its template under another letter case than
    // the package holds: a file added under the exact name is drawn, so it is
    // named as not covered. An exact copy under a third case makes the name
    // match two files: the template is not drawn, and that is named too.
    const QMap<QString, QByteArray> published = Unzip(QStringLiteral(TIRVO_SHARED_DIR "/fixtures/ofd/v4signed.ofd"));
    // The name as the document spells it. The package itself holds the file under Doc_0/Tpls.
    const QString named = QStringLiteral("/Doc_0/TPLS/Tpl_0/Content.xml");
    // As published, TPLS finds Tpls because no other name matches. With Doc_0/TPLS added, the
    // exact name is taken and drawn, though the signature does not list it. With Doc_0/tpls added
    // there is no exact match and two inexact ones, so neither is drawn.
    const struct {
        const char* name;
        const char* added;  // package entry added
        bool template_;     // the template's content is drawn
    } variants[] = {
        {"as published", nullptr, true},
        {"template added under the exact name", "Doc_0/TPLS/Tpl_0/Content.xml", true},
        {"copy under a third case", "Doc_0/tpls/Tpl_0/Content.xml", false},
    };
    for (const auto& v : variants) {
        SCOPED_TRACE(v.name);
        QMap<QString, QByteArray> invoice = published;
        if (v.added)
            invoice[v.added] = invoice.value("Doc_0/Tpls/Tpl_0/Content.xml");
        const QString path = tmp.filePath("invoice.ofd");
        QFile::remove(path);
        ASSERT_TRUE(WriteFile(path, Zip(invoice)));
        IPaginEx* p = CreatePaginEx(&sink);
        ASSERT_TRUE(p->Open(path));
        // An added file changes none of the listed ones, so the signature stays valid in every
        // row; only the uncovered list tells the rows with an added file from the first.
        EXPECT_TRUE(p->VerifySignature(1));
        // Both added files lead to the same name, the document's own spelling. In the last row
        // that is not the name the file was added under.
        EXPECT_EQ(p->UncoveredFiles(1), v.added ? QStringList{named} : QStringList());
        const Document* doc = p->GetOFD()->DocBodies.first()->Document;
        ASSERT_FALSE(doc->TemplatePageMap.isEmpty());
        // A template that could not be settled on keeps its key in the map with a null value, so
        // code that walks the map must test the pointer.
        EXPECT_EQ(doc->TemplatePageMap.first() != nullptr, v.template_);
        const QStringList messages = p->BudgetMessages();
        EXPECT_EQ(messages.size(), v.template_ ? 0 : 1) << messages.join("|").toStdString();
        if (!v.template_ && !messages.isEmpty())
            EXPECT_TRUE(messages.first().startsWith(named)) << messages.first().toStdString();
        DestroyPaginEx(p);
    }
}

// An annotation draws over the page: what the signature leaves out of the
// annotation list and files is named, whatever the annotation shows, and
// a hidden annotation made visible changes a covered file.
TEST_F(SigningCheck, AnnotationsTheSignatureLeavesOutAreNamed)
{
    QTemporaryDir tmp;
    QMap<QString, QByteArray> in = Basic(1);
    in["Doc_0/Document.xml"].replace("</ofd:Pages>", "</ofd:Pages><ofd:Annotations>Annots/Annotations.xml"
                                                     "</ofd:Annotations>");
    // The list ties page ID 1 to its annotation file by a path relative to the list's own folder:
    // Page_0/Annotation.xml is Doc_0/Annots/Page_0/Annotation.xml.
    in["Doc_0/Annots/Annotations.xml"] =
        Xml("ofd:Annotations", "<ofd:Page PageID=\"1\"><ofd:FileLoc>Page_0/Annotation.xml</ofd:FileLoc></ofd:Page>");
    const QByteArray hidden = Xml("ofd:PageAnnot", "<ofd:Annot ID=\"30\" Type=\"Watermark\" Visible=\"false\">"
                                                   "<ofd:Appearance Boundary=\"0 0 100 20\"><ofd:TextObject ID=\"31\" "
                                                   "Boundary=\"0 0 100 20\" Font=\"1\" Size=\"10\"><ofd:TextCode "
                                                   "X=\"0\" Y=\"10\">VOID</ofd:TextCode></ofd:TextObject>"
                                                   "</ofd:Appearance></ofd:Annot>");
    const QString annots = QStringLiteral("Doc_0/Annots/Page_0/Annotation.xml");
    in[annots] = hidden;
    ASSERT_NO_FATAL_FAILURE(SealOnce(Zip(in), tmp, "signed.ofd"));
    const QMap<QString, QByteArray> original = Unzip(tmp.filePath("signed.ofd"));
    // An annotation is visible unless it says otherwise, so removing the attribute is enough to
    // make the watermark appear.
    QByteArray shown = hidden;
    shown.replace(" Visible=\"false\"", "");
    // The file column takes the annotation's place after signing. Shown in a file the signature
    // lists, the digest fails. Shown in a file left out, all remaining digests match, so the
    // signature is valid and the file is named. Where only the list is left out, the annotation
    // file is still covered and the list alone is named.
    const struct {
        const char* name;
        QRegularExpression drop;
        QByteArray file;  // the annotation file after signing
        bool valid;
        QStringList uncovered;
    } cases[] = {
        {"as signed", QRegularExpression(), hidden, true, {}},
        {"watermark shown in a covered file", QRegularExpression(), shown, false, {}},
        {"watermark shown in a file left out", DropReference("/" + annots), shown, true, {"/" + annots}},
        {"list left out", DropReference("/Doc_0/Annots/Annotations.xml"), hidden, true,
         {"/Doc_0/Annots/Annotations.xml"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QMap<QString, QByteArray> files = original;
        if (!c.drop.pattern().isEmpty())
            Resign(sink, files, c.drop);
        files[annots] = c.file;
        const QString path = tmp.filePath("case.ofd");
        QFile::remove(path);
        ASSERT_TRUE(WriteFile(path, Zip(files)));
        IPaginEx* p = CreatePaginEx(&sink);
        ASSERT_TRUE(p->Open(path));
        EXPECT_EQ(p->VerifySignature(1), c.valid);
        if (c.valid) {
            EXPECT_EQ(p->UncoveredFiles(1), c.uncovered);
        }
        // What the page shows: the watermark only where it is not hidden.
        Page* page = p->GetPage(0);
        ASSERT_TRUE(page);
        p->ReadPageContent(0);
        // Drawing does not depend on the verdict: the watermark appears in the invalid row as well
        // as in the one where the file was left out. Content is read first, since that is what
        // fills Appearances.
        EXPECT_EQ(page->Appearances.size(), c.file == shown ? 1 : 0);
        DestroyPaginEx(p);
    }
}

// A byte-identical copy of a signature listed again elsewhere is no second
// signature: its value names the first one's location.
TEST_F(SigningCheck, CopyUnderAnotherLocationIsNoSecondSignature)
{
    QTemporaryDir tmp;
    ASSERT_NO_FATAL_FAILURE(SealOnce(Zip(Basic(1)), tmp, "ours.ofd"));
    // Run on a package signed here and on one from other software, so the rule is not tied to how
    // this library writes its signatures.
    for (const char* source : {"ours", "v4signed"}) {
        SCOPED_TRACE(source);
        QMap<QString, QByteArray> files =
            Unzip(strcmp(source, "ours") ? QStringLiteral(TIRVO_SHARED_DIR "/fixtures/ofd/v4signed.ofd")
                                         : tmp.filePath("ours.ofd"));
        // Seal.esl is copied only where the package has one, as operator[] on a missing key would
        // add an empty file.
        for (const char* name : {"Signature.xml", "SignedValue.dat", "Seal.esl"})
            if (files.contains(QString("Doc_0/Signs/Sign_0/") + name))
                files[QString("Doc_0/Signs/Sign_1/") + name] = files[QString("Doc_0/Signs/Sign_0/") + name];
        QByteArray& list = files["Doc_0/Signs/Signatures.xml"];
        const int end = list.lastIndexOf("</ofd:Signatures>");
        ASSERT_GT(end, 0);
        // The copy gets ID 7, which no other entry has, so the two calls below can't be mixed up.
        // Its files are the same bytes as the first one's, and only the place they are listed
        // under differs.
        list.insert(end, "<ofd:Signature ID=\"7\" BaseLoc=\"/Doc_0/Signs/Sign_1/Signature.xml\"/>");
        const QString path = tmp.filePath(QString(source) + "-copy.ofd");
        ASSERT_TRUE(WriteFile(path, Zip(files)));
        IPaginEx* p = CreatePaginEx(&sink);
        ASSERT_TRUE(p->Open(path));
        ASSERT_EQ(p->GetSignatureCount(), 2);
        EXPECT_TRUE(p->VerifySignature(1));
        EXPECT_FALSE(p->VerifySignature(7));
        DestroyPaginEx(p);
    }
}

namespace {

// A blank 1-bit PNG of side x side pixels (a few bytes a million pixels).
QByteArray BlankPng(int side)
{
    // One bit a pixel and a single value throughout compress extremely well: 2500 x 2500 pixels
    // are about 780,000 bytes raw, yet must fit in the room of the small picture they replace.
    QImage image(side, side, QImage::Format_Mono);
    image.fill(1);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // Qt takes a low quality value for PNG as a wish for strong compression; the picture itself
    // loses nothing.
    image.save(&buffer, "PNG", 9);
    return png;
}

// The value with its seal's PNG picture replaced by png, padded to the same
// length so that every length in the structure stays (its seal no longer
// verifies: a forged signature, as anyone can append one).
bool SwapSealPicture(QByteArray& value, const QByteArray& png)
{
    // Finds the picture by the eight bytes every PNG starts with and by its closing IEND chunk.
    // The picture ends 8 bytes after the start of that name: four for the name, four for the
    // checksum. With start 100 and IEND at 600 the room is 508 bytes; a new picture of 300 fills
    // 100 to 399, and 400 to 607 become zeros. If there is no picture or the new one is too large,
    // false is returned and value is untouched.
    const int start = value.indexOf(QByteArray::fromHex("89504e470d0a1a0a"));
    const int iend = start < 0 ? -1 : value.indexOf("IEND", start);
    if (iend < 0 || png.size() > iend + 8 - start)
        return false;
    value.replace(start, png.size(), png);
    for (int i = start + png.size(); i < iend + 8; ++i)
        value[i] = 0;
    return true;
}

} // namespace

// Seal pictures of any signature, a forged one too, are no larger than a
// seal and count towards the budget a document keeps for its seals: the
// document's own budget stays whole, and past the seals' budget a seal is
// left out with a message.
TEST_F(SigningCheck, SealPicturesStayWithinTheSealsBudget)
{
    QTemporaryDir tmp;
    ASSERT_NO_FATAL_FAILURE(SealOnce(Zip(Basic(1)), tmp, "signed.ofd"));
    const QMap<QString, QByteArray> signed_ = Unzip(tmp.filePath("signed.ofd"));
    // Each picture is 2500 x 2500, or 6.25 million pixels. Four make 25 million and are decoded;
    // the fifth would make 31.25 million and is refused.
    const struct {
        const char* name;
        int side;
        int copies;
        QVector<bool> decoded;
    } cases[] = {
        {"five seals of 2500 x 2500 pixels", 2500, 5, {true, true, true, true, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QMap<QString, QByteArray> files = signed_;
        QByteArray value = files.value("Doc_0/Signs/Sign_0/SignedValue.dat");
        ASSERT_TRUE(SwapSealPicture(value, BlankPng(c.side)));
        QByteArray entries;
        // For n = 0 the copy goes to Sign_1 with ID 10, for n = 4 to Sign_5 with ID 14. Each
        // description is pointed at the value in its own folder, so five separate seals have to be
        // decoded and not one shared file.
        for (int n = 0; n < c.copies; ++n) {
            const QString folder = QString("Doc_0/Signs/Sign_%1/").arg(n + 1);
            files[folder + "Signature.xml"] = files.value("Doc_0/Signs/Sign_0/Signature.xml");
            files[folder + "SignedValue.dat"] = value;
            files[folder + "Signature.xml"].replace("Sign_0/SignedValue.dat", QString("Sign_%1/SignedValue.dat").arg(n + 1).toUtf8());
            entries += QString("<ofd:Signature ID=\"%1\" BaseLoc=\"/%2Signature.xml\"/>").arg(10 + n).arg(folder).toUtf8();
        }
        QByteArray& list = files["Doc_0/Signs/Signatures.xml"];
        list.insert(list.lastIndexOf("</ofd:Signatures>"), entries);
        const QString path = tmp.filePath("forged.ofd");
        QFile::remove(path);
        ASSERT_TRUE(WriteFile(path, Zip(files)));
        IPaginEx* p = CreatePaginEx(&sink);
        ASSERT_TRUE(p->Open(path));
        ASSERT_EQ(p->GetSignatureCount(), 1 + c.copies);
        for (int n = 0; n < c.copies; ++n)
            EXPECT_EQ(p->ParserESeal(10 + n), c.decoded[n]) << n;
        // Asked for last, after the refusal. The seal that did not fit must not have used up what
        // was left, so a small one is still decoded.
        EXPECT_TRUE(p->ParserESeal(1));  // the signer's own seal still fits
        const QStringList messages = p->BudgetMessages();
        // One refused seal gives one message; the four large ones and the signer's own give none.
        ASSERT_EQ(messages.size(), 1) << messages.join("|").toStdString();
        EXPECT_TRUE(messages[0].contains(QString::fromUtf8("印章"))) << messages[0].toStdString();
        DestroyPaginEx(p);
    }
}

// A forged signature whose seal is an OFD package of four million characters:
// drawing its seal takes from the seals' budget only, so the signer's pages
// keep every character of theirs.
TEST_F(SigningCheck, SealPackageTakesNothingFromItsDocument)
{
    QTemporaryDir tmp;
    QMap<QString, QByteArray> in = Basic(1);
    // The signer's page has 1,000 characters and the seal's page 3,999,500, together 4,000,500. If
    // both drew on one allowance of four million, the page would lose text after the seal had been
    // read.
    in["Doc_0/Pages/Page_0/Content.xml"] =
        PageXml("<ofd:Content><ofd:Layer ID=\"9\"><ofd:TextObject ID=\"10\" Boundary=\"0 0 90 9\" Font=\"1\" "
                "Size=\"5\"><ofd:TextCode X=\"0\" Y=\"5\">" + QByteArray(1000, 'x') +
                "</ofd:TextCode></ofd:TextObject></ofd:Layer></ofd:Content>");
    ASSERT_NO_FATAL_FAILURE(SealOnce(Zip(in), tmp, "signed.ofd"));
    QMap<QString, QByteArray> files = Unzip(tmp.filePath("signed.ofd"));

    QMap<QString, QByteArray> sealFiles = Basic(1);
    sealFiles["Doc_0/Pages/Page_0/Content.xml"] =
        PageXml("<ofd:Content><ofd:Layer ID=\"9\"><ofd:TextObject ID=\"10\" Boundary=\"0 0 90 9\" Font=\"1\" "
                "Size=\"5\"><ofd:TextCode X=\"0\" Y=\"5\">" + QByteArray(3999500, '1') +
                "</ofd:TextCode></ofd:TextObject></ofd:Layer></ofd:Content>");
    // Millions of equal characters deflate to a few thousand bytes, so the whole package can take
    // the place of the seal's picture. The assertion on its size below checks that it does.
    QByteArray package = Zip(sealFiles);
    QByteArray value = files.value("Doc_0/Signs/Sign_0/SignedValue.dat");
    // The picture's type is stored as a DER string: tag 0x16, length 3, then "png". Searching with
    // tag and length avoids a chance "png" elsewhere, and as "ofd" also has three letters, no
    // length in the structure changes.
    const int type = value.indexOf(QByteArray("\x16\x03png", 5));
    const int start = value.indexOf(QByteArray::fromHex("89504e470d0a1a0a"));
    // Should IEND be missing, this comes to -1 + 8 = 7, and the size assertion below stops the
    // test.
    const int end = start < 0 ? -1 : value.indexOf("IEND", start) + 8;
    ASSERT_GT(type, 0);
    ASSERT_GT(start, 0);
    ASSERT_LE(package.size(), end - start);
    value.replace(type + 2, 3, "ofd");
    // The rest of the picture's room becomes the zip's comment.
    const int padding = end - start - package.size();
    package[package.size() - 2] = static_cast<char>(padding & 0xff);
    package[package.size() - 1] = static_cast<char>(padding >> 8);
    // A zip without a comment ends in a two-byte comment length, low byte first; a padding of 300
    // (0x012C) is stored as 0x2C, 0x01. With that many spaces behind it, the package is a
    // well-formed zip that fills the picture's room exactly, so every length around it still
    // holds.
    value.replace(start, end - start, package + QByteArray(padding, ' '));
    files["Doc_0/Signs/Sign_1/Signature.xml"] = QByteArray(files.value("Doc_0/Signs/Sign_0/Signature.xml"))
                                                     .replace("Sign_0/SignedValue.dat", "Sign_1/SignedValue.dat");
    files["Doc_0/Signs/Sign_1/SignedValue.dat"] = value;
    QByteArray& list = files["Doc_0/Signs/Signatures.xml"];
    list.insert(list.lastIndexOf("</ofd:Signatures>"), "<ofd:Signature ID=\"10\" BaseLoc=\"/Doc_0/Signs/Sign_1/Signature.xml\"/>");
    ASSERT_TRUE(WriteFile(tmp.filePath("forged.ofd"), Zip(files)));

    IPaginEx* p = CreatePaginEx(&sink);
    ASSERT_TRUE(p->Open(tmp.filePath("forged.ofd")));
    ASSERT_TRUE(p->ParserESeal(10));
    // The forged entry was put in just before the closing tag, so it is the last one.
    const SignedInfo* info = p->GetOFD()->DocBodies[0]->Signatures->Entries.last().second->SignedInfo;
    ASSERT_NE(info->SealImage->SealOfd, nullptr);
    IPaginEx* seal = info->SealImage->SealOfd;
    ASSERT_NE(seal->GetPage(0), nullptr);
    seal->ReadPageContent(0);  // as drawing the stamp does
    // Either form of an empty page will do: no layer, or a layer with no objects. The text was
    // over the seals' limit and was not kept.
    EXPECT_TRUE(seal->GetPage(0)->Layers.isEmpty() || seal->GetPage(0)->Layers[0]->GraphicUnits.isEmpty());
    // Read after the seal on purpose. If the seal had taken from the document's own allowance,
    // this page would come up without its text.
    p->ReadPageContent(0);
    const Page* page = p->GetPage(0);
    ASSERT_EQ(page->Layers.size(), 1);
    ASSERT_EQ(page->Layers[0]->GraphicUnits.size(), 1);
    // Exactly one message, and it speaks of the seal: its text went over the limit and the rest is
    // not shown. A shortened page of the document itself would add another.
    EXPECT_EQ(p->BudgetMessages(), QStringList{QString::fromUtf8("印章：文字超出限额，其余文字未显示")});
    DestroyPaginEx(p);
}

namespace {

// A composite unit that holds a single line of text, so which of two definitions was read can be
// told from the text alone.
QByteArray ComposedText(const char* id, const char* text)
{
    return QByteArray("<ofd:CompositeGraphicUnit ID=\"") + id + "\" Width=\"90\" Height=\"10\"><ofd:Content>"
           "<ofd:TextObject ID=\"70\" Font=\"1\" Size=\"5\" Boundary=\"0 0 90 9\"><ofd:TextCode X=\"0\" Y=\"5\">" +
           text + "</ofd:TextCode></ofd:TextObject></ofd:Content></ofd:CompositeGraphicUnit>";
}

// A resource file with one list of the given kind; entries may define the same ID more than once.
QByteArray ResFile(const char* list, const QByteArray& entries)
{
    return Xml("ofd:Res", QByteArray("<ofd:") + list + ">" + entries + "</ofd:" + list + ">");
}

// What the page draws of each kind of resource, as read.
QString Reading(const Document* doc)
{
    // Looks up one fixed ID of each kind and joins what it finds with "|". value() gives a null
    // pointer for an ID the document lacks, so that kind is skipped: a document with unit 7 and
    // parameter 5 reads "PAY 100 CNY|255".
    QStringList parts;
    if (const CT_VectorG* unit = doc->CompositeGraphicUnits.value(7))
        parts << static_cast<const CT_Text*>(unit->Content->GraphicUnits.value(0))->TextCodes.value(0)->Text;
    // The first colour component tells the two definitions apart: 255 for red "255 0 0", 0 for
    // blue "0 0 255", and -1 if the parameter has no fill colour.
    if (const CT_DrawParm* param = doc->DrawParams.value(5))
        parts << QString::number(param->FillColor ? param->FillColor->Value.value(0) : -1);
    if (const CT_Font* font = doc->Fonts.value(3))
        parts << font->FontName;
    // Only the file name is kept, as the directory in front of it differs with each opened
    // instance.
    if (const CT_MultiMedia* media = doc->MultiMedias.value(30))
        parts << QFileInfo(media->MediaFilePath).fileName();
    return parts.join('|');
}

} // namespace

// One resource ID defined twice, in two files or in one, is read the same
// way on every open (the first definition, public resource files first),
// and the files are named: the signature reads "valid, not covering" and
// the status line says so.
TEST_F(SigningCheck, IdsDefinedTwiceAreNamedAndReadAlikeOnEveryOpen)
{
    const QByteArray twice = ComposedText("7", "PAY 100 CNY") + ComposedText("7", "PAY 900 CNY");
    const QByteArray red = "<ofd:DrawParam ID=\"5\"><ofd:FillColor Value=\"255 0 0\"/></ofd:DrawParam>";
    const QByteArray blue = "<ofd:DrawParam ID=\"5\"><ofd:FillColor Value=\"0 0 255\"/></ofd:DrawParam>";
    const QByteArray songti = "<ofd:Font ID=\"3\" FontName=\"A\"/>";
    const QByteArray heiti = "<ofd:Font ID=\"3\" FontName=\"B\"/>";
    const QByteArray first = "<ofd:MultiMedia ID=\"30\" Type=\"Image\"><ofd:MediaFile>first.png</ofd:MediaFile>"
                             "</ofd:MultiMedia>";
    const QByteArray second = "<ofd:MultiMedia ID=\"30\" Type=\"Image\"><ofd:MediaFile>second.png</ofd:MediaFile>"
                              "</ofd:MultiMedia>";
    const QString pub = QStringLiteral("/Doc_0/PublicRes.xml"), own = QStringLiteral("/Doc_0/DocumentRes.xml");
    // Where both files define the ID, the definition in PublicRes.xml is the one read, yet
    // DocumentRes.xml comes first among the named files. The list is compared in order, so that
    // order is part of what is expected. Where one file defines it twice, only that file is named.
    const struct {
        const char* name;
        QByteArray publicRes;    // empty: no such file
        QByteArray documentRes;
        const char* reading;
        QStringList named;
    } cases[] = {
        {"every ID once", ResFile("CompositeGraphicUnits", ComposedText("7", "PAY 100 CNY")), ResFile("DrawParams", red),
         "PAY 100 CNY|255", {}},
        {"composite unit in both files", ResFile("CompositeGraphicUnits", ComposedText("7", "PAY 100 CNY")),
         ResFile("CompositeGraphicUnits", ComposedText("7", "PAY 900 CNY")), "PAY 100 CNY", {own, pub}},
        {"drawing parameter in both files", ResFile("DrawParams", red), ResFile("DrawParams", blue), "255", {own, pub}},
        {"font in both files", ResFile("Fonts", songti), ResFile("Fonts", heiti), "A", {own, pub}},
        {"picture in both files", ResFile("MultiMedias", first), ResFile("MultiMedias", second), "first.png", {own, pub}},
        {"composite unit twice in one file", ResFile("CompositeGraphicUnits", twice), QByteArray(), "PAY 100 CNY", {pub}},
        {"drawing parameter twice in one file", QByteArray(), ResFile("DrawParams", red + blue), "255", {own}},
        {"font twice in one file", ResFile("Fonts", songti + heiti), QByteArray(), "A", {pub}},
        {"picture twice in one file", QByteArray(), ResFile("MultiMedias", first + second), "first.png", {own}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir tmp;
        QMap<QString, QByteArray> files = Basic(1);
        QByteArray lists;
        if (!c.publicRes.isEmpty()) {
            lists += "<ofd:PublicRes>PublicRes.xml</ofd:PublicRes>";
            files["Doc_0/PublicRes.xml"] = c.publicRes;
        }
        if (!c.documentRes.isEmpty()) {
            lists += "<ofd:DocumentRes>DocumentRes.xml</ofd:DocumentRes>";
            files["Doc_0/DocumentRes.xml"] = c.documentRes;
        }
        // Only files that a case has are listed in the document, so an empty column means that the
        // document has no such file at all.
        files["Doc_0/Document.xml"].replace("</ofd:CommonData>", lists + "</ofd:CommonData>");
        // Both pictures exist in every case, so "first.png" is read because of the order of the
        // definitions and not because the other file is absent.
        files["Doc_0/first.png"] = BlankPng(2);
        files["Doc_0/second.png"] = BlankPng(3);
        ASSERT_NO_FATAL_FAILURE(SealOnce(Zip(files), tmp, "signed.ofd"));
        // The same saved package is opened six times by new instances. A choice or a list order
        // that hung on the iteration order of a hash could come out right once, but is unlikely to
        // do so every time.
        for (int open = 0; open < 6; ++open) {
            IPaginEx* p = CreatePaginEx(&sink);
            ASSERT_TRUE(p->Open(tmp.filePath("signed.ofd")));
            EXPECT_EQ(Reading(p->GetOFD()->DocBodies.first()->Document).toStdString(), c.reading);
            // Nothing changes after sealing, so the signature is valid in each case. The files are
            // named for their repeated IDs, not for changed content.
            EXPECT_TRUE(p->VerifySignature(1));
            EXPECT_EQ(p->UncoveredFiles(1).join(' ').toStdString(), c.named.join(' ').toStdString());
            // One message for each named file, in the same order, saying that IDs in it are
            // defined more than once. The case without repeats expects no message at all.
            QStringList notes;
            for (const QString& file : c.named)
                notes << QString::fromUtf8("%1 中的标识有重复定义").arg(file);
            EXPECT_EQ(p->BudgetMessages().join('|').toStdString(), notes.join('|').toStdString());
            DestroyPaginEx(p);
        }
    }
}
