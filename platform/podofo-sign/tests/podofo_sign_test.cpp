// Revision ends and the structure check of what follows a signed revision.
#include <gtest/gtest.h>

#include <string>

#include "PdfParser2.h"
#include "PdfParser3.h"

using namespace PoDoFo;

namespace {

const std::string kRev1 = "%PDF-1.7\n1 0 obj<<>>endobj\nxref\n0 1\n0000000000 65535 f \ntrailer<<>>\nstartxref\n27\n%%EOF\n";
const std::string kRev2 = "2 0 obj<<>>endobj\nxref\n0 1\n0000000000 65535 f \ntrailer<<>>\nstartxref\n";

std::string Update(size_t at) { return kRev2 + std::to_string(at + 18) + "\n%%EOF\r\n"; }

PdfRefCountedInputDevice Device(const std::string& bytes) { return PdfRefCountedInputDevice(bytes.data(), bytes.size()); }

TEST(PdfParser3Test, PreviousEOFPosIsTheEndOfTheRevisionBefore) {
    const std::string two = kRev1 + Update(kRev1.size());
    const struct {
        const char* name;
        std::string bytes;
        size_t expected;
    } rows[] = {
        {"one revision", kRev1, 0},
        {"two revisions", two, kRev1.size()},
        {"three revisions", two + Update(two.size()), two.size()},
        {"no end marker", "%PDF-1.7\n", 0},
    };
    for (const auto& row : rows) {
        PdfParser3 parser;
        EXPECT_EQ(row.expected, parser.PreviousEOFPos(Device(row.bytes))) << row.name;
    }
}

TEST(PdfParser2Test, CheckFileAcceptsOnlyWellFormedUpdates) {
    const std::string good = kRev1 + Update(kRev1.size());
    std::string pointsBack = kRev1 + kRev2 + "27\n%%EOF\n";
    const struct {
        const char* name;
        std::string bytes;
        long long end;
        bool expected;
    } rows[] = {
        {"nothing after the signed revision", kRev1, static_cast<long long>(kRev1.size()), true},
        {"one proper update", good, static_cast<long long>(kRev1.size()), true},
        {"startxref into the signed part", pointsBack, static_cast<long long>(kRev1.size()), false},
        {"update without end marker", kRev1 + kRev2 + "60\n", static_cast<long long>(kRev1.size()), false},
        {"signed range past the end", kRev1, static_cast<long long>(kRev1.size()) + 1, false},
    };
    for (const auto& row : rows) {
        PdfParser2 parser(nullptr);
        parser.SetByteRange(0, row.end);
        EXPECT_EQ(row.expected, parser.CheckFile(Device(row.bytes))) << row.name;
    }
}

}  // namespace
