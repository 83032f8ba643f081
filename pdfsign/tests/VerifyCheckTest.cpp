// OnVerify with OpenSSL over signatures made by this library and by pdfsig,
// judged against pdfsig's own verdict, before and after a flipped byte.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>

#include "OpenSslSigner.h"
#include "PdfBuilder.h"
#include "PdfsigPeer.h"
#include "SignedDocs.h"
#include "TestSupport.h"

using namespace pdftest;

namespace {

// Changes one byte of the page text that every signature covers.
std::string Flipped(std::string pdf) {
    // Offset 6 from the opening bracket is the digit, so "(Page 1)" becomes "(Page 7)". The length
    // stays the same, which keeps every offset and signed range in place: only the content
    // differs. A file without that text, such as one with encrypted pages, comes back unchanged,
    // and a caller expecting a broken signature would then fail.
    const size_t at = pdf.find("(Page 1)");
    if (at != std::string::npos) pdf[at + 6] = '7';
    return pdf;
}

class VerifyCheckTest : public PdfsigPeerTest {};

// Each row signs the same three-page document in another way and says how many signatures that
// must leave. A batch counts as one signature however many pages it covers, while separate calls
// count one each.
TEST_F(VerifyCheckTest, OwnSignaturesAreValidUntilAByteChanges) {
    // 120 x 60 pixels at 96 dpi come to 90 x 45 points, and 0x0000FF is pure red in the 0x00BBGGRR
    // order.
    const std::vector<unsigned char> seal = MakeSealDib(120, 60, 96, 0x0000FF);
    const struct {
        const char* name;
        unsigned int mode;
        size_t signatures;
        int (*sign)(IKXPDFLib*);
    } rows[] = {
        {"two single seals", 0, 2,
         [](IKXPDFLib* l) { return l->SignSeal(0, 50, 50) && l->SignSeal(1, 300, 500) ? 1 : 0; }},
        {"SHA-1 digest signed", 1, 1, [](IKXPDFLib* l) { return l->SignSeal(0, 50, 50); }},
        {"range batch over rotations 0, 90, 0", 0, 1, [](IKXPDFLib* l) { return l->SignSealBatch(0, 2, 60, 80); }},
        {"list batch", 0, 1,
         [](IKXPDFLib* l) {
             // The arrays run in parallel: page 0 goes with 10 and 30, page 2 with 20 and 40, and
             // the final 2 is their length. Page 1 is left out.
             int pages[] = {0, 2}, xs[] = {10, 20}, ys[] = {30, 40};
             return l->SignSealBatch(pages, xs, ys, 2);
         }},
        {"cross-page seal then a single seal", 0, 2,
         [](IKXPDFLib* l) { return l->SignPagingSeal(0, 2, 1, 100, 3) && l->SignSeal(0, 50, 50) ? 1 : 0; }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new instance for each row keeps the sign mode, the seal and the loaded document of one
        // row out of the next.
        LibPtr lib(IKXPDFLib::CreateInstance(signer.get()));
        lib->SetSignatureSize(6144);
        lib->SetSignMode(row.mode);
        ASSERT_EQ(1, lib->SetSealStream(seal.data(), static_cast<unsigned int>(seal.size()), 1));
        ASSERT_TRUE(LoadBytes(lib.get(), MakePdf(595, 842, {0, 90, 0})));
        // Rows with two calls join them with &&, which stops at the first failure, so the error
        // code printed here belongs to the call that failed.
        ASSERT_EQ(1, row.sign(lib.get())) << lib->GetLastError();
        const std::string pdf = Bytes(lib.get());
        ExpectAgreement(pdf, row.signatures, true);
        // The same bytes but for one digit: the number of signatures must stay, and each verdict
        // must turn.
        ExpectAgreement(Flipped(pdf), row.signatures, false);
    }
}

// Looks at one batch signature from both sides: this library reports a single signature with three
// positions, while pdfsig lists a verdict for each field.
TEST_F(VerifyCheckTest, BatchSignatureIsSharedByItsWidgets) {
    const std::vector<unsigned char> seal = MakeSealDib(120, 60, 96, 0x0000FF);
    LibPtr lib(IKXPDFLib::CreateInstance(signer.get()));
    lib->SetSignatureSize(6144);
    ASSERT_EQ(1, lib->SetSealStream(seal.data(), static_cast<unsigned int>(seal.size()), 1));
    ASSERT_TRUE(LoadBytes(lib.get(), MakePdf(595, 842, {0, 90, 0})));
    ASSERT_EQ(1, lib->SignSealBatch(0, 2, 60, 80));
    // pdfsig and qpdf work on files, so the signed bytes are written out for them; the library
    // goes on with the document it holds in memory.
    const std::string path = tmp.File("batch.pdf");
    WriteFile(path, Bytes(lib.get()));
    ASSERT_EQ(1, lib->ParseSignature());
    ASSERT_EQ(1, lib->GetSignatureCount());
    // With null arrays and room for 0 entries the call is used for its count alone: one position
    // for each of the pages 0, 1 and 2.
    EXPECT_EQ(3, lib->GetSignPositions(0, nullptr, nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(1, lib->VerifySignature(0));
    EXPECT_EQ(1, lib->IsLastSignature(0));
    // Two widgets (one per rotation), each a field of the same signature.
    const std::map<std::string, bool> theirs = PdfsigVerdicts(path);
    // Pages 0 and 2 share rotation 0 and so one widget; page 1, turned by 90, has the other. Three
    // positions therefore become two verdicts.
    EXPECT_EQ(2u, theirs.size());
    for (const auto& entry : theirs) EXPECT_TRUE(entry.second) << entry.first;
    std::string check;
    // qpdf ends with 0 only when it has neither errors nor warnings, so a file it merely had to
    // repair fails here too.
    EXPECT_EQ(0, pdftest::Run("qpdf --check '" + path + "'", &check)) << check;
}

// Takes a signature made by the other tool through reading, checking and tampering, then adds a
// seal to the same loaded document to see that the older signature survives an update.
TEST_F(VerifyCheckTest, PdfsigSignatureIsReadAndVerified) {
    // The database has to exist before SignWithPdfsig, as pdfsig takes its signing certificate
    // from there.
    MakeNssDatabase();
    const std::string input = tmp.File("plain.pdf");
    WriteFile(input, MakePdf(595, 842, {0, 0}));
    ASSERT_TRUE(SignWithPdfsig(input, tmp.File("pdfsig.pdf"), "-reason Approved"));
    const std::string byPdfsig = ReadFile(tmp.File("pdfsig.pdf"));

    LibPtr lib(IKXPDFLib::CreateInstance(signer.get()));
    ASSERT_TRUE(LoadBytes(lib.get(), byPdfsig));
    ASSERT_EQ(1, lib->ParseSignature());
    ASSERT_EQ(1, lib->GetSignatureCount());
    EXPECT_STREQ("ByPdfsig", lib->GetSignFieldName(0));
    // pdfsig writes the reason as UTF-16: handed out as the library holds it.
    EXPECT_NE(nullptr, lib->GetSignReason(0));
    EXPECT_GT(lib->GetSignDate(0), 0);
    EXPECT_EQ(1, lib->IsLastSignature(0));
    ExpectAgreement(byPdfsig, 1, true);
    ExpectAgreement(Flipped(byPdfsig), 1, false);

    // Our seal on top: both stay valid; pdfsig's is no longer the last.
    const std::vector<unsigned char> seal = MakeSealDib(120, 60, 96, 0x0000FF);
    lib->SetSignatureSize(6144);
    ASSERT_EQ(1, lib->SetSealStream(seal.data(), static_cast<unsigned int>(seal.size()), 1));
    ASSERT_EQ(1, lib->SignSeal(1, 100, 100)) << lib->GetLastError();
    const std::string both = Bytes(lib.get());
    ExpectAgreement(both, 2, true);
    // The earlier parse ran before the seal was added, so the signatures are read again before
    // asking about them.
    ASSERT_EQ(1, lib->ParseSignature());
    // Index 0 is still pdfsig's signature; the new seal comes after it.
    EXPECT_EQ(0, lib->IsLastSignature(0));
    EXPECT_EQ(1, lib->CheckSignature(0));
    // The return value of 1 says the signature holds; only the code read right after it tells that
    // the document was added to later.
    EXPECT_EQ(KXPDF_UPDATED_AFTER, lib->GetLastError());
}

// The texts of every signature and unsigned field, one line each.
std::string Texts(IPdfEvent* event, const std::string& pdf) {
    LibPtr lib(IKXPDFLib::CreateInstance(event));
    // Failure is turned into a text rather than a test failure, so a caller that compares two
    // results must first make sure that the expected one holds real content.
    if (!LoadBytes(lib.get(), pdf) || !lib->ParseSignature()) return "unreadable";
    auto text = [](const char* s) {
        if (!s) return std::string("none");
        // In big-endian UTF-16 a Latin letter starts with a zero byte, so such a text looks empty
        // as a C string. A nonzero first byte means it can be printed as it is.
        if (s[0] != 0) return "[" + std::string(s) + "]";
        // A UTF-16 text (of Latin letters): its code units up to the ending zero unit.
        std::string units;
        // Steps two bytes at a time and stops at a pair of zeros. The masks keep a negative char
        // from spreading its sign bits: bytes 0x00 0x41 give 65, so "Approved" begins "65 112
        // 112".
        for (size_t i = 0; s[i] || s[i + 1]; i += 2) units += std::to_string((s[i] & 0xFF) << 8 | (s[i + 1] & 0xFF)) + " ";
        return "utf-16 [" + units + "]";
    };
    std::string out;
    // The reason is fetched twice, by its own getter and as the "Reason" extension, so that both
    // ways are compared between the plain and the encrypted file.
    for (int i = 0; i < lib->GetSignatureCount(); ++i)
        out += text(lib->GetSignFieldName(i)) + " M " + text(lib->GetSignDateString(i)) + " at " +
               std::to_string(lib->GetSignDate(i)) + " reason " + text(lib->GetSignReason(i)) + " ext " +
               text(lib->GetSignExtension(i, "Reason")) + "\n";
    for (int i = 0; i < lib->GetUnsignedFieldCount(); ++i) out += "unsigned " + text(lib->GetUnsignFieldName(i)) + "\n";
    return out;
}

// Makes one plain file rich in texts, records what the library reads from it, and expects the very
// same record from each encrypted copy.
TEST_F(VerifyCheckTest, EncryptedCopiesReadTheTextsOfThePlainFile) {
    // Signed by pdfsig (a UTF-16 reason), then sealed by us with a reason and
    // an unsigned field added.
    MakeNssDatabase();
    const std::string input = tmp.File("input.pdf"), byPdfsig = tmp.File("pdfsig.pdf"), plain = tmp.File("plain.pdf");
    WriteFile(input, MakePdf(595, 842, {0, 0}));
    ASSERT_TRUE(SignWithPdfsig(input, byPdfsig, "-reason Approved"));
    {
        LibPtr lib(IKXPDFLib::CreateInstance(signer.get()));
        ASSERT_TRUE(LoadBytes(lib.get(), ReadFile(byPdfsig)));
        const std::vector<unsigned char> seal = MakeSealDib(120, 60, 96, 0x0000FF);
        lib->SetSignatureSize(6144);
        ASSERT_EQ(1, lib->SetSealStream(seal.data(), static_cast<unsigned int>(seal.size()), 1));
        // The reason and the unsigned field are set up before SignSeal, so the one signing call
        // comes last and the saved file holds them both.
        lib->SetSignatureExtension("Reason", "Checked by the registry desk");
        ASSERT_EQ(1, lib->CreateUnsignedField(1, 300, 300, 120, 60, "Countersign here")) << lib->GetLastError();
        ASSERT_EQ(1, lib->SignSeal(1, 100, 100)) << lib->GetLastError();
        WriteFile(plain, Bytes(lib.get()));
    }
    const std::string expected = Texts(signer.get(), ReadFile(plain));
    // These three checks keep the comparison below from passing on nothing: two files that both
    // failed to load would give equal texts. The last one rejects a signing date that came out as
    // 0.
    ASSERT_NE(std::string::npos, expected.find("[Checked by the registry desk]")) << expected;
    ASSERT_NE(std::string::npos, expected.find("unsigned [Countersign here]")) << expected;
    ASSERT_EQ(std::string::npos, expected.find(" at 0 ")) << expected;
    const struct {
        const char* name;
        const char* options;
    } rows[] = {
        {"AES-128", "--encrypt '' owner 128 --use-aes=y --"},
        {"AES-256", "--encrypt '' owner 256 --"},
        // Strings inside object streams are not encrypted on their own.
        {"AES-256, object streams", "--object-streams=generate --encrypt '' owner 256 --"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string locked = tmp.File("locked.pdf");
        // qpdf writes the whole file anew, which moves the signed bytes. The copies therefore
        // serve to compare texts, and no verdict is asked of them.
        ASSERT_EQ(0, pdftest::Run(std::string("qpdf ") + row.options + " '" + plain + "' '" + locked + "'"));
        EXPECT_EQ(expected, Texts(signer.get(), ReadFile(locked)));
    }
}

namespace {

// The trailer's "/Encrypt N 0 R /ID [...]" of an encrypted file, and the body
// of its encryption dictionary.
struct Encryption {
    // The trailer part is ready to be pasted into a new trailer, the body to be written as an
    // object again. Both stay empty when the file has no encryption or its identifier cannot be
    // read to the end.
    std::string trailer, body;
};

Encryption EncryptionOf(const std::string& pdf) {
    Encryption e;
    // The search runs from the end, so the newest trailer of an updated file is the one found.
    const size_t at = pdf.rfind("/Encrypt ");
    const size_t id = pdf.rfind("/ID");
    if (at == std::string::npos || id == std::string::npos) return e;
    // "/Encrypt " is 9 characters long; atoi reads the object number after it and stops at the
    // space, so "/Encrypt 12 0 R" gives 12.
    const int number = std::atoi(pdf.c_str() + at + 9);
    // Its strings may be literal, with any byte (a "]" too) inside.
    size_t end = pdf.find('[', id);
    int depth = 0;
    // Looks for the "]" that closes the identifier array, skipping those inside strings. In
    // "[(a]b\))]" the first "]" is met at depth 1 and passed over, the escaped bracket is jumped,
    // the next one brings the depth back to 0, and the last "]" ends the search.
    for (; end != std::string::npos && end < pdf.size(); ++end) {
        const char c = pdf[end];
        if (depth > 0 && c == '\\') ++end;
        else if (c == '(') ++depth;
        else if (c == ')' && depth > 0) --depth;
        else if (c == ']' && depth == 0) break;
    }
    // An escape as the very last byte can push the position beyond the size, hence >= and not ==.
    if (end == std::string::npos || end >= pdf.size()) return e;
    e.trailer = "/Encrypt " + pdftest::Ref(number) + " " + pdf.substr(id, end + 1 - id);
    e.body = pdftest::LastBody(pdf, number);
    return e;
}

}  // namespace

// Signed bytes that a later update makes readers decrypt with another key,
// or no longer decrypt, show something else though not one byte of them
// changed: a change after the signature. The same encryption kept is not.
TEST_F(VerifyCheckTest, EncryptionChangedAfterTheSignatureIsAChange) {
    MakeNssDatabase();
    const std::string plain = tmp.File("plain.pdf"), other = tmp.File("other.pdf");
    WriteFile(plain, MakePdf(595, 842, {0, 0}));
    // This document matters only for its encryption dictionary, which belongs to another key; its
    // pages are not looked at.
    WriteFile(other, MakePdf(400, 400, {0}));
    const std::string locked = tmp.File("locked.pdf"), otherLocked = tmp.File("other-locked.pdf");
    // Without object streams qpdf writes a classic trailer and leaves each object in the open,
    // where EncryptionOf can find them by searching the bytes.
    const std::string encrypt = "qpdf --allow-weak-crypto --object-streams=disable --encrypt '' ";
    ASSERT_EQ(0, pdftest::Run(encrypt + "owner 128 --use-aes=n -- '" + plain + "' '" + locked + "'"));
    ASSERT_EQ(0, pdftest::Run(encrypt + "another 40 -- '" + other + "' '" + otherLocked + "'"));
    ASSERT_TRUE(SignWithPdfsig(locked, tmp.File("locked-signed.pdf")));
    ASSERT_TRUE(SignWithPdfsig(plain, tmp.File("plain-signed.pdf")));
    const std::string lockedSigned = ReadFile(tmp.File("locked-signed.pdf"));
    const std::string plainSigned = ReadFile(tmp.File("plain-signed.pdf"));
    const Encryption own = EncryptionOf(lockedSigned), foreign = EncryptionOf(ReadFile(otherLocked));
    // With an empty result the rows that keep or swap the encryption would silently become rows
    // that drop it.
    ASSERT_FALSE(own.body.empty());
    ASSERT_FALSE(foreign.body.empty());

    struct Row {
        const char* name;
        std::string file;
        bool sound;
    };
    // Appends an update that adds one small object, and lets the new trailer keep, move or omit
    // the encryption. The signed bytes stay in front untouched, so a changed verdict can come only
    // from what the update says.
    auto update = [](const std::string& pdf, const Encryption& e, bool withDictionary) {
        const int next = pdftest::NextObject(pdf);
        // The value is a number because strings would have to be encrypted with the document's
        // key; this object reads the same in every row.
        std::vector<std::pair<int, std::string>> objects{{next, "<< /Producer 2 >>"}};
        std::string trailer = "/Info " + pdftest::Ref(next);
        if (!e.trailer.empty()) {
            // With the dictionary written again, the old reference is cut off after its " R" and a
            // new one put before the rest. If next is 20, "/Encrypt 9 0 R /ID [...]" turns into
            // "/Encrypt 21 0 R /ID [...]".
            trailer += " " + (withDictionary ? "/Encrypt " + pdftest::Ref(next + 1) + e.trailer.substr(e.trailer.find(" R") + 2)
                                             : e.trailer);
            // The body is copied as it stands, since the strings of an encryption dictionary are
            // themselves never encrypted.
            if (withDictionary) objects.push_back({next + 1, e.body});
        }
        return pdftest::AppendUpdate(pdf, objects, trailer);
    };
    // Dropping the identifier counts as a change of key: with this 128-bit RC4 encryption the key
    // is derived from the identifier as well as the dictionary.
    const Row rows[] = {
        {"the same encryption kept", update(lockedSigned, own, false), true},
        {"the same encryption written again", update(lockedSigned, own, true), true},
        {"the encryption dropped", update(lockedSigned, Encryption(), false), false},
        // Readers take the identifier from the newest trailer alone.
        {"the identifier dropped",
         update(lockedSigned, {own.trailer.substr(0, own.trailer.find(" /ID")), own.body}, false), false},
        {"another key", update(lockedSigned, foreign, true), false},
        {"encryption added to a plain file", update(plainSigned, foreign, true), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LibPtr lib(IKXPDFLib::CreateInstance(signer.get()));
        // An unsound file may be turned down at any stage, but a sound one has to load, parse and
        // show its signature; otherwise the row fails.
        if (!LoadBytes(lib.get(), row.file) || lib->ParseSignature() != 1 || lib->GetSignatureCount() < 1) {
            // Not read, or no signature found: nothing is vouched for.
            EXPECT_FALSE(row.sound);
            continue;
        }
        // Even sound rows carry an update after the signature, so they are expected to end in
        // KXPDF_UPDATED_AFTER rather than in no code at all.
        EXPECT_EQ(row.sound ? 1 : 0, lib->CheckSignature(0));
        EXPECT_EQ(row.sound ? static_cast<int>(KXPDF_UPDATED_AFTER) : static_cast<int>(KXPDF_ERR_CHANGED_AFTER),
                  lib->GetLastError());
    }
}

TEST_F(VerifyCheckTest, OwnerPasswordDocumentsAreReadButNotSigned) {
    MakeNssDatabase();
    const std::string plain = tmp.File("plain.pdf");
    WriteFile(plain, MakePdf(595, 842, {0, 0}));
    const std::vector<unsigned char> seal = MakeSealDib(120, 60, 96, 0x0000FF);
    // The second entry is put straight into the qpdf command: the key length, then the switch that
    // chooses between AES and RC4.
    const char* rows[][2] = {{"AES-256", "256"}, {"AES-128", "128 --use-aes=y"}, {"RC4-128", "128 --use-aes=n"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row[0]);
        const std::string locked = tmp.File("locked.pdf"), signedPath = tmp.File("locked-signed.pdf");
        ASSERT_EQ(0, pdftest::Run(std::string("qpdf --allow-weak-crypto --encrypt '' owner ") + row[1] + " -- '" +
                                  plain + "' '" + locked + "'"));
        ASSERT_TRUE(SignWithPdfsig(locked, signedPath));
        const std::string bytes = ReadFile(signedPath);
        // The page text is encrypted: change a byte of the header's comment line.
        std::string flipped = bytes;
        // The second line of the file is a comment with its "%" at +1 after the line break; +2 is
        // the byte behind it. Turning one bit there leaves the line a comment and all offsets as
        // they were, so the file still parses and only the signed content differs.
        flipped[bytes.find('\n') + 2] ^= 0x01;
        for (bool intact : {true, false}) {
            // One signature each: judged by position.
            const std::string judged = tmp.File("judged.pdf");
            WriteFile(judged, intact ? bytes : flipped);
            const std::map<std::string, bool> theirs = PdfsigVerdicts(judged);
            const std::vector<Verdict> ours = OurVerdicts(signer.get(), intact ? bytes : flipped);
            // Both sizes are asserted before the first entries are used, as begin() and ours[0]
            // need an entry to exist.
            ASSERT_EQ(1u, theirs.size());
            ASSERT_EQ(1u, ours.size());
            EXPECT_EQ(intact, theirs.begin()->second);
            EXPECT_EQ(intact, ours[0].valid);
        }

        LibPtr lib(IKXPDFLib::CreateInstance(signer.get()));
        ASSERT_TRUE(LoadBytes(lib.get(), bytes)) << lib->GetLastError();
        EXPECT_EQ(2, lib->GetPageCount());
        ASSERT_EQ(1, lib->ParseSignature());
        EXPECT_EQ(1, lib->IsLastSignature(0));
        EXPECT_EQ(1, lib->CheckSignature(0));
        // Signing stays refused, with the code that says why.
        lib->SetSignatureSize(6144);
        // The seal itself is accepted, which pins the refusal to SignSeal and not to the
        // preparation.
        ASSERT_EQ(1, lib->SetSealStream(seal.data(), static_cast<unsigned int>(seal.size()), 1));
        EXPECT_EQ(0, lib->SignSeal(0, 50, 50));
        EXPECT_EQ(KXPDF_ERR_NOT_SIGNABLE, lib->GetLastError());
    }
    // A document that needs a user password does not load, with a code.
    const std::string closed = tmp.File("closed.pdf");
    ASSERT_EQ(0, pdftest::Run("qpdf --encrypt user owner 256 -- '" + plain + "' '" + closed + "'"));
    // A new instance, so a nonzero code can come only from this load and not from a refusal in the
    // loop above.
    LibPtr lib(IKXPDFLib::CreateInstance(signer.get()));
    EXPECT_FALSE(LoadBytes(lib.get(), ReadFile(closed)));
    EXPECT_NE(0, lib->GetLastError());
}

}  // namespace
