// Verification hands the signed bytes to OnVerify only for byte ranges that
// provably cover everything but the contents; signatures followed by later
// updates are reported as such.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "SignedDocs.h"
#include "TestSupport.h"

using namespace pdftest;

namespace {

// The first signed part is bytes 0 to a-1 and the second is the c bytes from offset b. The gap
// from a to b-1 holds the contents with both angle brackets, so with a = 1000 and 256 content
// bytes (512 digits), b is 1514.
struct Range {
    long long a, b, c;  // [0 a b c]
    size_t at, width;   // where "[...]" and its padding stand in the file
};

// Searches from the end of the file, so with several signatures it takes the last /ByteRange in
// it. Without one every field stays 0, and a range in another form leaves the numbers that were
// not read at 0; the tests assert a lower bound on a before they use the offsets.
Range FindRange(const std::string& pdf) {
    Range r{0, 0, 0, 0, 0};
    const size_t key = pdf.rfind("/ByteRange");
    if (key == std::string::npos) return r;
    r.at = pdf.find('[', key);
    // The spaces after the bracket count towards the width, which leaves room for replacement
    // ranges longer than the one written when signing.
    size_t end = pdf.find(']', r.at) + 1;
    while (end < pdf.size() && pdf[end] == ' ') ++end;
    r.width = end - r.at;
    std::sscanf(pdf.c_str() + r.at, "[0 %lld %lld %lld]", &r.a, &r.b, &r.c);
    return r;
}

// Pads the new range to the old width, so the file keeps its length and all offsets behind it stay
// right. A text longer than the width would be cut by resize and lose its end, closing bracket
// included.
std::string WithRange(std::string pdf, const Range& r, const std::string& text) {
    std::string padded = text;
    padded.resize(r.width, ' ');
    return pdf.replace(r.at, r.width, padded);
}

TEST(VerifyTest, TrustedRangeReachesOnVerifyWithTheSignedBytes) {
    // The probe is declared before the library, so it is destroyed after it and the pointer given
    // to the library stays valid for the library's whole life. The other tests keep the same
    // order.
    VerifyProbe event;
    const std::string pdf = MakePdf(400, 400);
    LibPtr lib = ReadyLib(&event, pdf);
    lib->SetSignMode(KXPDF_SIGN_PKCS7_SM3);
    ASSERT_EQ(1, lib->SignSeal(0, 20, 30));
    const int id = lib->GetLastSignatureID();
    ASSERT_EQ(1, lib->ParseSignature());
    ASSERT_EQ(1, lib->VerifySignature(0));
    EXPECT_EQ(0, lib->GetLastError());
    EXPECT_EQ(1u, event.verifyCalls);
    EXPECT_EQ(id, event.signatureID);
    EXPECT_EQ(3u, event.kind);
    EXPECT_EQ(event.data, event.verifiedData);  // exactly what OnSign signed
    // The contents come back with their full reserved size: the signature first, then zero bytes
    // up to 256. A receiver must therefore cope with padding after the signature.
    ASSERT_EQ(256u, event.contents.size());
    EXPECT_EQ(event.signature, event.contents.substr(0, event.signature.size()));
    EXPECT_EQ(std::string(256 - event.signature.size(), '\0'), event.contents.substr(event.signature.size()));
}

// Rows without a replacement check the sub-filter that each sign mode writes. The others overwrite
// the name in the signed file, which reaches names that no mode here produces; an unknown name
// falls back to kind 0.
TEST(VerifyTest, SubFilterChoosesTheVerifyKind) {
    const struct {
        const char* name;
        unsigned int mode;
        const char* from;
        const char* to;
        unsigned int kind;
    } rows[] = {
        {"detached", 0, nullptr, nullptr, 0},
        {"SHA-1", 1, nullptr, nullptr, 1},
        {"x509: a kind of its own", 2, nullptr, nullptr, 2},
        {"SM3", 3, nullptr, nullptr, 3},
        {"SM3 in capitals", 3, "/adbe.pkcs7.sm3", "/ADBE.PKCS7.SM3", 3},
        {"document time stamp", 3, "/adbe.pkcs7.sm3", "/ETSI.RFC3161  ", 4},
        {"CAdES: detached CMS", 0, "/adbe.pkcs7.detached", "/ETSI.CAdES.detached", 0},
        {"unknown sub-filter", 3, "/adbe.pkcs7.sm3", "/adbe.pkcs7.xyz", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        VerifyProbe event;
        LibPtr lib = ReadyLib(&event, MakePdf(400, 400));
        lib->SetSignMode(row.mode);
        // Parsing before signing makes the hit test below meaningful: its NOT_PARSED can then only
        // come from SignSeal dropping the results, not from a parse that never took place.
        ASSERT_EQ(1, lib->ParseSignature());
        ASSERT_EQ(1, lib->SignSeal(0, 20, 30));
        EXPECT_EQ(-1, lib->HitTestSeal(0, 30, 40));
        EXPECT_EQ(KXPDF_ERR_NOT_PARSED, lib->GetLastError());  // results of the old revision are gone
        std::string pdf = Bytes(lib.get());
        if (row.from) {
            const size_t at = pdf.find(row.from);
            ASSERT_NE(std::string::npos, at);
            // Each replacement is as long as the name it overwrites, hence the two spaces after
            // /ETSI.RFC3161. A different length would shift the contents away from the gap, and
            // the byte range would be refused before the kind was looked at.
            pdf.replace(at, std::strlen(row.to), row.to);
        }
        ASSERT_TRUE(LoadBytes(lib.get(), pdf));
        ASSERT_EQ(1, lib->ParseSignature());
        EXPECT_EQ(0, lib->HitTestSeal(0, 30, 40));
        // The edited name lies within the signed bytes, yet 1 is expected: what counts here is the
        // kind handed to OnVerify, not whether the signature still matches.
        EXPECT_EQ(1, lib->VerifySignature(0));
        EXPECT_EQ(row.kind, event.kind);
    }
}

TEST(VerifyTest, UntrustedByteRangesFailBeforeOnVerify) {
    VerifyProbe signer;
    LibPtr lib = ReadyLib(&signer, MakePdf(400, 400));
    ASSERT_EQ(1, lib->SignSeal(0, 20, 30));
    const std::string signedPdf = Bytes(lib.get());
    const Range r = FindRange(signedPdf);
    ASSERT_GT(r.a, 0);
    // The untouched range must end exactly at the end of the file; otherwise the rows below could
    // fail for a reason other than the one they name.
    ASSERT_EQ(static_cast<long long>(signedPdf.size()), r.b + r.c);
    const std::string a = std::to_string(r.a), b = std::to_string(r.b), c = std::to_string(r.c);
    const std::string size = std::to_string(signedPdf.size());
    // Each row spoils the good range in one way. With a = 1000, b = 1514 and a size of 2000,
    // "overlapping parts" ends the first part at 1519, behind the start of the second, and "second
    // part starting past the end" appends a 0 to the size, giving offset 20000. The huge values
    // are the largest signed 64-bit number, so a check that simply adds offset and length would
    // overflow.
    const struct {
        const char* name;
        std::string range;
    } rows[] = {
        {"negative length", "[0 -1 " + b + " " + c + "]"},
        {"negative offset", "[0 " + a + " -" + b + " " + c + "]"},
        {"not starting at 0", "[1 " + std::to_string(r.a - 1) + " " + b + " " + c + "]"},
        {"past the end", "[0 " + a + " " + b + " " + std::to_string(r.c + 1) + "]"},
        {"second part starting past the end", "[0 " + a + " " + size + "0 0]"},
        {"huge length", "[0 " + a + " " + b + " 9223372036854775807]"},
        {"huge first part", "[0 9223372036854775807 " + b + " " + c + "]"},
        {"overlapping parts", "[0 " + std::to_string(r.b + 5) + " " + b + " " + c + "]"},
        {"gap wider than the contents", "[0 " + std::to_string(r.a - 1) + " " + b + " " + c + "]"},
        {"gap missing the opening bracket", "[0 " + std::to_string(r.a + 1) + " " + b + " " + c + "]"},
        {"gap elsewhere in the file", "[0 10 20 " + std::to_string(signedPdf.size() - 20) + "]"},
        {"empty gap", "[0 " + a + " " + a + " " + std::to_string(signedPdf.size() - r.a) + "]"},
        {"three numbers", "[0 " + a + " " + b + "]"},
        {"five numbers", "[0 " + a + " " + b + " " + c + " 0]"},
        {"nothing", "[]"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Keeps WithRange from cutting the text, which would test another malformed range than the
        // one named.
        ASSERT_LE(row.range.size(), r.width);
        VerifyProbe event;
        LibPtr check(IKXPDFLib::CreateInstance(&event));
        ASSERT_TRUE(LoadBytes(check.get(), WithRange(signedPdf, r, row.range)));
        ASSERT_EQ(1, check->ParseSignature());
        // A bad range does not hide the signature: it is still counted, and only the queries about
        // it fail.
        ASSERT_EQ(1, check->GetSignatureCount());
        EXPECT_EQ(0, check->VerifySignature(0));
        EXPECT_EQ(KXPDF_ERR_BYTE_RANGE, check->GetLastError());
        EXPECT_EQ(0u, event.verifyCalls);
        // The answer 0 alone could also mean an older signature with a good range, so the error
        // code has to tell the two apart.
        EXPECT_EQ(0, check->IsLastSignature(0));
        EXPECT_EQ(KXPDF_ERR_BYTE_RANGE, check->GetLastError());
        EXPECT_EQ(0, check->CheckSignature(0));
        EXPECT_EQ(KXPDF_ERR_BYTE_RANGE, check->GetLastError());
    }
}

// The gap's text is read digit by digit: white space between digits and an
// odd last digit are allowed, anything else (which the object library skips
// when it reads the contents) is not, and the bytes must match to the last.
TEST(VerifyTest, GapTextMustSpellTheContentsExactly) {
    VerifyProbe signer;
    LibPtr lib = ReadyLib(&signer, MakePdf(400, 400));
    ASSERT_EQ(1, lib->SignSeal(0, 20, 30));
    const std::string signedPdf = Bytes(lib.get());
    const Range r = FindRange(signedPdf);
    ASSERT_GT(r.a, 8);
    // Offset b is the first byte after the closing bracket, so b-1 is the bracket and b-5 to b-2
    // are the digits: with b = 1514 the tail starts at 1509.
    const size_t tail = static_cast<size_t>(r.b) - 5;  // the last four digits, zero padding
    ASSERT_EQ("0000>", signedPdf.substr(tail, 5));
    // White space shortens the digit string without spoiling it: "0\n0\t" leaves 510 of 512
    // digits, or 255 bytes. With " 001" 511 digits are left, and the last one is completed with a
    // 0 to the byte 0x10.
    const struct {
        const char* name;
        const char* text;
        bool trusted;
    } rows[] = {
        {"as signed", "0000", true},
        {"white space between digits", "0\n0\t", true},
        {"every kind of white space", "\r\f \0", true},
        {"an odd last digit", " 000", true},
        {"an odd last digit that is not zero", " 001", true},
        {"a letter the object library skips", "00x0", false},
        {"an opening bracket inside", "00<0", false},
        {"letters in either case", "aF0A", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::string pdf = signedPdf;
        // The explicit length keeps the zero byte of the white space row; built from the pointer
        // alone, the string would end before it and the file would shrink by one byte.
        pdf.replace(tail, 4, std::string(row.text, 4));
        VerifyProbe event;
        LibPtr check(IKXPDFLib::CreateInstance(&event));
        ASSERT_TRUE(LoadBytes(check.get(), pdf));
        ASSERT_EQ(1, check->ParseSignature());
        ASSERT_EQ(1, check->GetSignatureCount());
        EXPECT_EQ(row.trusted ? 1 : 0, check->IsLastSignature(0));
        EXPECT_EQ(row.trusted ? 0u : KXPDF_ERR_BYTE_RANGE, check->GetLastError());
        // The return value is left out on purpose, since only whether OnVerify was reached matters
        // here.
        check->VerifySignature(0);
        EXPECT_EQ(row.trusted ? 1u : 0u, event.verifyCalls);
    }
}

// A range whose gap is another hexadecimal string, after the file's end:
// trusted only when that string spells the contents to the last byte.
TEST(VerifyTest, GapElsewhereMustSpellTheContents) {
    VerifyProbe signer;
    LibPtr lib = ReadyLib(&signer, MakePdf(400, 400));
    ASSERT_EQ(1, lib->SignSeal(0, 20, 30));
    const std::string signedPdf = Bytes(lib.get());
    const Range r = FindRange(signedPdf);
    ASSERT_GT(r.a, 0);
    // Steps over the opening bracket and leaves out the closing one: with a = 1000 and b = 1514
    // these are the 512 digits from offset 1001.
    const std::string digits = signedPdf.substr(static_cast<size_t>(r.a) + 1, static_cast<size_t>(r.b - r.a) - 2);
    const size_t firstDigit = 0, lastDigit = digits.size() - 1;
    const struct {
        const char* name;
        size_t at;      // the digit changed, or npos
        // A 0 together with a valid position marks the row for the other case: the copy then gets
        // 'b' and the contents 'B' at that place, which spell the same half byte.
        char to;
        bool trusted;
    } rows[] = {
        {"the same digits", std::string::npos, 0, true},
        {"the first digit changed", firstDigit, '7', false},
        {"the last digit changed", lastDigit, '7', false},
        {"the first digit in the other case", firstDigit, 0, true},
        {"white space for the last digit", lastDigit, ' ', true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::string copy = digits;
        if (row.at != std::string::npos && row.to) copy[row.at] = row.to;
        if (row.at != std::string::npos && !row.to) {
            // Digits in the other case are the same bytes; turn a digit into a letter first.
            copy[row.at] = 'b';
        }
        // The percent sign makes the appended line a PDF comment, so the copy adds no object to
        // the document.
        std::string pdf = signedPdf + "% <" + copy + ">\n";
        if (row.at != std::string::npos && !row.to) {
            // The contents themselves start with that letter in the other case.
            pdf[static_cast<size_t>(r.a) + 1 + row.at] = 'B';
        }
        // The opening bracket stands two bytes after the old end, behind the percent sign and the
        // space. With an old size of 2000 and 512 digits, a is 2002 and b is 2516, which leaves
        // the line feed as a second part of one byte.
        const size_t a = signedPdf.size() + 2, b = a + copy.size() + 2;
        pdf = WithRange(pdf, r, "[0 " + std::to_string(a) + " " + std::to_string(b) + " " +
                                    std::to_string(pdf.size() - b) + "]");
        VerifyProbe event;
        LibPtr check(IKXPDFLib::CreateInstance(&event));
        ASSERT_TRUE(LoadBytes(check.get(), pdf));
        ASSERT_EQ(1, check->ParseSignature());
        ASSERT_EQ(1, check->GetSignatureCount());
        EXPECT_EQ(row.trusted ? 1 : 0, check->IsLastSignature(0));
        EXPECT_EQ(row.trusted ? 0u : KXPDF_ERR_BYTE_RANGE, check->GetLastError());
    }
}

TEST(VerifyTest, LaterUpdatesAreReportedForOlderSignatures) {
    VerifyProbe event;
    LibPtr lib = ReadyLib(&event, MakePdf(400, 400));
    ASSERT_EQ(1, lib->SignSeal(0, 20, 30));
    // The second signing runs through the same probe and replaces its data, so the first
    // signature's bytes are copied beforehand.
    const std::string firstData = event.data;
    ASSERT_EQ(1, lib->SignSeal(0, 200, 30));
    ASSERT_EQ(1, lib->ParseSignature());
    ASSERT_EQ(2, lib->GetSignatureCount());

    // Here 0 with no error is a plain "no": the range is good, but a later revision follows it.
    EXPECT_EQ(0, lib->IsLastSignature(0));
    EXPECT_EQ(0, lib->GetLastError());
    // Success can carry a notice: the call returns 1 while the last error says that updates
    // follow, so a caller that looks only at the result misses them.
    EXPECT_EQ(1, lib->CheckSignature(0));
    EXPECT_EQ(KXPDF_UPDATED_AFTER, lib->GetLastError());
    EXPECT_EQ(1, lib->VerifySignature(0));
    // An older signature is verified over the bytes of its own revision, not over the file as it
    // stands now.
    EXPECT_EQ(firstData, event.verifiedData);

    EXPECT_EQ(1, lib->IsLastSignature(1));
    EXPECT_EQ(1, lib->CheckSignature(1));
    EXPECT_EQ(0, lib->GetLastError());

    // Bytes appended by someone else: the newest signature no longer covers
    // the file, and what follows it is no update.
    LibPtr tampered(IKXPDFLib::CreateInstance(&event));
    ASSERT_TRUE(LoadBytes(tampered.get(), Bytes(lib.get()) + "1 0 obj (junk) endobj\n"));
    ASSERT_EQ(1, tampered->ParseSignature());
    EXPECT_EQ(0, tampered->IsLastSignature(1));
    EXPECT_EQ(0, tampered->CheckSignature(1));
    EXPECT_EQ(KXPDF_ERR_CHECK_FAILED, tampered->GetLastError());
}

TEST(VerifyTest, QueriesNeedAParseAndAValidIndex) {
    VerifyProbe event;
    LibPtr lib = ReadyLib(&event, MakePdf(400, 400));
    // Index 0 would be out of range as well, since this file has no signature yet; the missing
    // parse is reported first.
    EXPECT_EQ(0, lib->VerifySignature(0));
    EXPECT_EQ(KXPDF_ERR_NOT_PARSED, lib->GetLastError());
    ASSERT_EQ(1, lib->ParseSignature());
    // The lambdas capture nothing, so they convert to plain function pointers and calls with
    // different parameters fit one table.
    const struct {
        const char* name;
        int (*call)(IKXPDFLib*);
    } rows[] = {
        {"VerifySignature", [](IKXPDFLib* l) { return l->VerifySignature(0); }},
        {"CheckSignature", [](IKXPDFLib* l) { return l->CheckSignature(0); }},
        {"IsLastSignature", [](IKXPDFLib* l) { return l->IsLastSignature(0); }},
        {"GetSignPositions", [](IKXPDFLib* l) { return l->GetSignPositions(0, nullptr, nullptr, nullptr, nullptr, nullptr, 0); }},
        {"DeleteSignature", [](IKXPDFLib* l) { return l->DeleteSignature(0); }},
        {"SignOnUnsignedField", [](IKXPDFLib* l) { return l->SignOnUnsignedField(0); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(0, row.call(lib.get()));
        EXPECT_EQ(KXPDF_ERR_INDEX, lib->GetLastError());
    }
    LibPtr noEvent(IKXPDFLib::CreateInstance(nullptr));
    // This instance has neither a document nor a parse, yet the missing event handler is what it
    // reports, so that check comes before the others.
    EXPECT_EQ(0, noEvent->VerifySignature(0));
    EXPECT_EQ(KXPDF_ERR_NO_EVENT, noEvent->GetLastError());
}

}  // namespace
