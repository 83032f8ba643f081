// The cost of parsing XML, counted on its bytes as the parser reads them:
// the same whatever pieces the bytes come in.
#include <gtest/gtest.h>

#include <QByteArray>

#include <random>

#include "MarkupCounter.h"

namespace {

// One byte at a time, as the rule reads.
qint64 Reference(const QByteArray& text)
{
    // Free up to 64 attributes, as 64 * 64 / 64 - 64 is 0, then growing with the square: 65 cost 1
    // extra and 100 cost 156 - 100 = 56. The division is on integers and rounds down.
    auto quadratic = [](qint64 k) { return qMax<qint64>(0, k * k / 64 - k); };
    qint64 count = 0, attributes = 0;
    char previous = 0;
    for (char c : text) {
        // A '<' settles the '=' signs seen since the one before it; the last group has no '<'
        // after it and is added at the return.
        if (c == '<') {
            count += quadratic(attributes);
            attributes = 0;
        }
        attributes += c == '=';
        // '<' and '=' cost 1 each, a '/' right after '<' takes that 1 back, and text right after
        // '>' costs 1. In <a x="1">t</a> that is '<', '=' and 't', with the end tag adding
        // nothing: 3.
        count += (c == '<' || c == '=') - (c == '/' && previous == '<') + (previous == '>' && c != '<');
        previous = c;
    }
    return count + quadratic(attributes);
}

qint64 InPieces(const QByteArray& text, std::mt19937& random)
{
    MarkupCounter counter;
    for (int at = 0; at < text.size();) {
        // A piece may be empty; Add must then change nothing and the loop simply draws again.
        const int piece = std::uniform_int_distribution<int>(0, 200)(random);
        const int n = qMin(piece, text.size() - at);
        counter.Add(text.constData() + at, static_cast<size_t>(n));
        at += n;
    }
    return counter.Cost();
}

} // namespace

TEST(MarkupCounter, PiecesOfAnySizeCountAsTheWhole)
{
    QByteArray attributes;
    for (int i = 0; i < 100; ++i)
        attributes += " a" + QByteArray::number(i) + "=\"1\"";
    // The costs are worked out by hand, so Reference is checked too before the random rounds rely
    // on it. The 63 spaces put the next character at byte 64, and what follows it falls across a
    // 64-byte boundary.
    const struct {
        const char* name;
        QByteArray text;
        qint64 cost;
    } cases[] = {
        {"empty", "", 0},
        {"element with text and end tag", "<a x=\"1\">t</a>", 3},
        {"elements without text", "<a><b/></a>", 2},
        {"end tag split from its '<'", QByteArray(63, ' ') + "</a>", 0},
        {"text after a tag ending a block", QByteArray(63, ' ') + ">t", 1},
        {"100 attributes on one element", "<e" + attributes + "/>", 1 + 100 + (100 * 100 / 64 - 100)},
        {"a tag of many attributes ended by the next",
         "<e" + attributes + "><f" + attributes + ">", 2 + 200 + 2 * qMax(0, 100 * 100 / 64 - 100)},
    };
    // The fixed seed lets a failing round be repeated.
    std::mt19937 random(7);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Reference(c.text), c.cost);
        MarkupCounter whole;
        whole.Add(c.text.constData(), static_cast<size_t>(c.text.size()));
        EXPECT_EQ(whole.Cost(), c.cost);
        EXPECT_EQ(InPieces(c.text, random), c.cost);
    }
    // Random markup, each byte one that counts or one that does not.
    const char alphabet[] = "<=/ a>\"=<<=/>";
    for (int round = 0; round < 300; ++round) {
        QByteArray text;
        const int length = std::uniform_int_distribution<int>(0, 3000)(random);
        const int equals = std::uniform_int_distribution<int>(0, 2)(random);
        for (int i = 0; i < length; ++i) {
            // sizeof counts the terminating zero, 14 in all, so pick runs from 0 to 12. When
            // equals is 2, picks 0 to 5 turn into '=' and 8 of 13 picks give one.
            const int pick = std::uniform_int_distribution<int>(0, int(sizeof(alphabet)) - 2)(random);
            // Some rounds make long runs of attributes between tags.
            text += equals == 2 && pick < 6 ? '=' : alphabet[pick];
        }
        SCOPED_TRACE(round);
        MarkupCounter whole;
        whole.Add(text.constData(), static_cast<size_t>(text.size()));
        EXPECT_EQ(whole.Cost(), Reference(text));
        EXPECT_EQ(InPieces(text, random), Reference(text));
    }
}
