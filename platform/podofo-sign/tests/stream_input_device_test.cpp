// The input device that reads characters straight from its stream's buffer
// must leave the object library seeing what the library's own device shows:
// the same characters, positions and end-of-data states, and the same
// documents parsed.
#include <gtest/gtest.h>

#include <podofo/podofo.h>

#include <string>

#include "PdfMemoryBuf.h"
#include "PdfStreamInputDevice.h"

using namespace PoDoFo;

namespace {

// Runs `ops` on `device` and writes down every answer and the state after
// it: 'g' GetChar, 'l' Look, 'r' Read of 3, 's' Seek to 1, 'e' Seek past
// the end, 'c' Clear, 't' Tell.
std::string Trace(PdfInputDevice& device, const std::string& ops) {
    std::string out;
    for (char op : ops) {
        switch (op) {
            case 'g': out += std::to_string(device.GetChar()); break;
            case 'l': out += std::to_string(device.Look()); break;
            case 'r': {
                char buf[3];
                out += std::to_string(device.Read(buf, 3));
                break;
            }
            case 's': device.Seek(1); break;
            case 'e': device.Seek(1000); break;
            case 'c': device.Clear(); break;
            case 't': out += std::to_string(device.Tell()); break;
        }
        out += device.Eof() ? "E" : "-";
        out += device.Bad() ? "B " : "- ";
    }
    return out;
}

TEST(StreamInputDeviceTest, AnswersAsTheLibrarysOwnDevice) {
    const struct {
        const char* name;
        std::string bytes;
        const char* ops;
    } rows[] = {
        {"reads to the end and past it", "ab", "gltgltglgtg"},
        {"looks at the end, then reads", "a", "glllgt"},
        {"empty data", "", "lgtgt"},
        {"a seek back after the end", "abc", "ggggsgltg"},
        {"a seek past the end fails the stream", "abc", "eltgsgtcsgt"},
        {"reads after a short read", "abcd", "rrgltsg"},
        {"a clear after the end", "xy", "gggcgltsl"},
        {"zero and high bytes", std::string("\0\xff\x80", 3), "gggglt"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PdfMemoryStream plainStream(row.bytes.data(), row.bytes.size());
        PdfMemoryStream fastStream(row.bytes.data(), row.bytes.size());
        PdfInputDevice plain(&plainStream);
        PdfStreamInputDevice fast(&fastStream);
        EXPECT_EQ(Trace(plain, row.ops), Trace(fast, row.ops));
    }
}

}  // namespace
