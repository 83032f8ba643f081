/*
 * Checks the buffer's contents together with its public bookkeeping fields, because many of its
 * rules concern the block and not the bytes: when it grows, moves, is kept or is handed over. Most
 * tests build a buffer with Make, change it, and compare Bytes with the expected text. Several
 * pass a buffer its own memory as the source, where a block released or overwritten too early
 * would spoil the copy.
 */
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "BufferBytes.h"
#include "TBuffer.h"

using TCommon::TBuffer;

TEST(TBuffer, AppendGrowsExactlyAndRefusesNothing)
{
    TBuffer b;
    EXPECT_EQ(b.GetData(), nullptr);
    // A null source and a zero length both answer 0 and leave the buffer without a block.
    EXPECT_EQ(b.Append(nullptr, 3), 0);
    EXPECT_EQ(b.Append(reinterpret_cast<const unsigned char*>("abc"), 0), 0);
    EXPECT_EQ(b.GetLength(), 0u);
    EXPECT_EQ(b.m_nCapacity, 0u);

    EXPECT_EQ(b.Append(reinterpret_cast<const unsigned char*>("abc"), 3), 1);
    b += static_cast<unsigned char>('d');
    EXPECT_EQ(Bytes(b), "abcd");
    // Capacity follows the length exactly, 3, then 4, then 6, with no reserve for later appends.
    EXPECT_EQ(b.m_nCapacity, 4u);
    b += Make("ef");
    EXPECT_EQ(Bytes(b), "abcdef");
    EXPECT_EQ(b.m_nCapacity, 6u);
}

TEST(TBuffer, AppendOfItsOwnBytes)
{
    TBuffer b = Make("0123456789");
    b.Append(b);  // the block moves while its own bytes are copied
    EXPECT_EQ(Bytes(b), "01234567890123456789");
    // The source lies in the block that has to grow: offset 5, three bytes, "567", taking the
    // length from 20 to 23.
    b.Append(b.GetData() + 5, 3);
    EXPECT_EQ(Bytes(b), "01234567890123456789567");
    b += b;
    EXPECT_EQ(Bytes(b), "0123456789012345678956701234567890123456789567");
}

TEST(TBuffer, LengthArithmeticDoesNotWrap)
{
    // A buffer claiming the largest length: one more byte must be refused,
    // not wrapped around to a small size and written past the block.
    TBuffer b = Make("x");
    // The block really holds one byte, so the true values are kept to be put back later.
    unsigned int realLength = b.m_nLength, realCapacity = b.m_nCapacity;
    b.m_nLength = 0xFFFFFFFFu;
    b.m_nCapacity = 0xFFFFFFFFu;
    unsigned char* block = b.m_pData;
    EXPECT_EQ(b.Append(reinterpret_cast<const unsigned char*>("y"), 1), 0);
    EXPECT_EQ(b.m_pData, block);
    EXPECT_EQ(b.m_nLength, 0xFFFFFFFFu);
    b.m_nLength = 0xFFFFFFF0u;
    // 0xFFFFFFF0 + 17 is 0x100000001, which in 32 bits would wrap to 1 and look like a tiny
    // request.
    EXPECT_EQ(b.Append(reinterpret_cast<const unsigned char*>("0123456789abcdefg"), 17), 0);
    // Restored before Bytes reads the buffer, which would otherwise run far past the block.
    b.m_nLength = realLength;
    b.m_nCapacity = realCapacity;
    EXPECT_EQ(Bytes(b), "x");
}

TEST(TBuffer, AssignCopiesAndNeverShrinks)
{
    TBuffer b = Make("abcdef");
    b.Assign(reinterpret_cast<const unsigned char*>("xy"), 2);
    EXPECT_EQ(Bytes(b), "xy");
    EXPECT_EQ(b.m_nCapacity, 6u);
    b.Assign(b.GetData() + 1, 1);  // a piece of itself
    EXPECT_EQ(Bytes(b), "y");
    b = static_cast<unsigned char>('z');
    EXPECT_EQ(Bytes(b), "z");
    // A null source empties the buffer and gives up the block, whatever length comes with it.
    b.Assign(nullptr, 4);
    EXPECT_EQ(b.GetData(), nullptr);
    EXPECT_EQ(b.m_nCapacity, 0u);
}

TEST(TBuffer, CopiesOwnTheirBlockAndSelfAssignmentKeepsContent)
{
    TBuffer a = Make("hello");
    // Fills the cache with the hex text, so the checks below can tell whether a copy or an
    // assignment touches it.
    a.HexEncodeA();
    TBuffer copy(a);
    EXPECT_NE(copy.GetData(), a.GetData());
    EXPECT_EQ(copy.m_pCache, nullptr);
    EXPECT_TRUE(copy == a);

    TBuffer& same = a;
    a = same;
    EXPECT_EQ(Bytes(a), "hello");
    // Self-assignment leaves the cache in place too: two hex digits for each of the five bytes.
    EXPECT_STREQ(a.m_pCache, "68656c6c6f");

    TBuffer empty;
    TBuffer sum = a + empty;
    EXPECT_EQ(Bytes(sum), "hello");
    EXPECT_EQ(Bytes(a), "hello");
    EXPECT_EQ(Bytes(empty + a), "hello");
    EXPECT_EQ(Bytes(a + a), "hellohello");
    EXPECT_EQ((empty + empty).GetData(), nullptr);
}

TEST(TBuffer, EraseTable)
{
    // A count of -1 erases to the end and a count that is too large is clipped. A position outside
    // the data or a count of 0 changes nothing and answers 0. In the last row pos + count would
    // overflow an int.
    struct Case {
        int pos, count, result;
        const char* left;
    } cases[] = {
        {2, -1, 1, "ab"}, {5, 1, 0, "abcde"}, {1, 10, 1, "a"}, {1, 2, 1, "ade"},
        {0, 5, 1, ""},    {-1, 1, 0, "abcde"}, {2, 0, 0, "abcde"}, {4, 1, 1, "abcd"},
        {1, 0x7FFFFFFF, 1, "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "Erase(" << c.pos << ", " << c.count << ")");
        TBuffer b = Make("abcde");
        EXPECT_EQ(b.Erase(c.pos, c.count), c.result);
        EXPECT_EQ(Bytes(b), c.left);
        EXPECT_EQ(b.m_nCapacity, 5u);
    }
}

TEST(TBuffer, AttachDetachAndTrans)
{
    TBuffer b;
    unsigned int len = 99;
    EXPECT_EQ(b.Detach(&len), nullptr);
    EXPECT_EQ(len, 0u);

    // The block comes from malloc because the buffer takes it over; a detached block is likewise
    // released with free below.
    unsigned char* block = static_cast<unsigned char*>(malloc(4));
    memcpy(block, "wxyz", 4);
    b.Attach(block, 4);
    EXPECT_EQ(b.GetData(), block);
    b.Attach(b.GetData(), 4);  // adopting its own block keeps it
    EXPECT_EQ(Bytes(b), "wxyz");

    TBuffer other = Make("12345");
    other.Base64EncodeA();
    b.HexEncodeA();
    b.Trans(other);
    EXPECT_EQ(Bytes(b), "12345");
    // The hex text described the old bytes of b, so it must go when the contents are replaced.
    EXPECT_EQ(b.m_pCache, nullptr);
    EXPECT_EQ(other.GetData(), nullptr);
    EXPECT_EQ(other.m_nCapacity, 0u);
    EXPECT_NE(other.m_pCache, nullptr);  // other's cache is its own business

    b.Trans(b);
    EXPECT_EQ(Bytes(b), "12345");

    // From here the caller owns the block and b is empty.
    unsigned char* out = b.Detach(&len);
    EXPECT_EQ(len, 5u);
    EXPECT_EQ(b.GetLength(), 0u);
    EXPECT_EQ(memcmp(out, "12345", 5), 0);
    free(out);
}

TEST(TBuffer, AccessAndEquality)
{
    TBuffer a = Make("abc"), b = Make("abd"), e1, e2;
    EXPECT_TRUE(e1 == e2);
    EXPECT_FALSE(a == b);
    EXPECT_FALSE(a == e1);
    b.SetAt(2, 'c');
    b.SetAt(3, 'x');   // outside: nothing
    b.SetAt(-1, 'x');
    EXPECT_TRUE(a == b);
    EXPECT_EQ(a.GetAt(1), 'b');
    EXPECT_EQ(a[2], 'c');
    EXPECT_EQ(static_cast<unsigned char*>(a), a.GetData());
}
