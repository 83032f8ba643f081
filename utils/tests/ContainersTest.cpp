/*
 * Tests the pointer array, the string map and the lock through their public calls. The array tests
 * store small integers as pointers and compare whole contents through Items. The map tests fix
 * return values and the order of GetAt, which depends on the hash and on where new entries are
 * linked.
 */
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "AutoLock.h"
#include "TArray.h"

using TCommon::TArray;
using TCommon::TStringPtrMap;

namespace {

// The pointers are only compared, not followed. P(0) is null, so Five starts with a null element.
void* P(intptr_t v)
{
    return reinterpret_cast<void*>(v);
}

std::vector<intptr_t> Items(const TArray& a)
{
    std::vector<intptr_t> out;
    for (int i = 0; i < a.GetSize(); ++i)
        out.push_back(reinterpret_cast<intptr_t>(a[i]));
    return out;
}

TArray Five()
{
    TArray a(0);
    for (intptr_t i = 0; i < 5; ++i)
        a.Add(P(i));
    return a;
}

} // namespace

TEST(TArray, GrowsTo11ThenDoubles)
{
    TArray a(0);
    EXPECT_EQ(a.GetData(), nullptr);
    // Thirty elements force the storage to grow several times, and the values must survive each
    // move.
    for (intptr_t i = 0; i < 30; ++i)
        ASSERT_EQ(a.Add(P(i)), 1);
    EXPECT_EQ(a.GetSize(), 30);
    for (intptr_t i = 0; i < 30; ++i)
        EXPECT_EQ(a.GetAt(int(i)), P(i));
    TArray copy(a);
    EXPECT_EQ(Items(copy), Items(a));
    EXPECT_NE(copy.GetData(), a.GetData());
}

TEST(TArray, InsertRemoveAndLookup)
{
    TArray a = Five();
    // An index equal to the size appends; 7 lies beyond the size of 6 and is refused.
    EXPECT_EQ(a.InsertAt(5, P(5)), 1);
    EXPECT_EQ(a.InsertAt(7, P(9)), 0);
    EXPECT_EQ(a.InsertAt(-1, P(9)), 0);
    EXPECT_EQ(a.InsertAt(0, P(9)), 1);
    EXPECT_EQ(Items(a), (std::vector<intptr_t>{9, 0, 1, 2, 3, 4, 5}));
    // The 9 inserted in front has shifted 3 from index 3 to 4.
    EXPECT_EQ(a.Find(P(3)), 4);
    EXPECT_EQ(a.Find(P(77)), -1);
    EXPECT_TRUE(a.SetAt(0, P(8)));
    EXPECT_FALSE(a.SetAt(7, P(8)));
    EXPECT_EQ(a.GetAt(-1), nullptr);
    EXPECT_EQ(a.GetAt(a.GetSize()), nullptr);

    TArray b = Five();
    // The arguments are index and count, so 1 and 2 go. Below, Remove(3, 3) would reach past the
    // fifth element and removes nothing.
    EXPECT_TRUE(b.Remove(1, 2));
    EXPECT_EQ(Items(b), (std::vector<intptr_t>{0, 3, 4}));
    TArray c = Five();
    EXPECT_FALSE(c.Remove(3, 3));
    EXPECT_FALSE(c.Remove(0, 0));
    EXPECT_FALSE(c.Remove(-1, 1));
    EXPECT_EQ(c.GetSize(), 5);

    c.Resize(3);
    // Resize does not keep the old elements; all three slots are null.
    EXPECT_EQ(Items(c), (std::vector<intptr_t>{0, 0, 0}));
    c.Empty();
    EXPECT_TRUE(c.IsEmpty());
    EXPECT_EQ(c.GetData(), nullptr);
}

TEST(TStringPtrMap, InsertFindSetRemove)
{
    TStringPtrMap m(4);
    int one = 1, two = 2;
    EXPECT_TRUE(m.Insert("key", &one));
    // A separate buffer proves that keys are compared by text and not by address.
    std::string sameText = "key";
    EXPECT_FALSE(m.Insert(sameText.c_str(), &two));
    EXPECT_EQ(m.Find(sameText.c_str(), false), &one);
    EXPECT_EQ(m.Find("nope", false), nullptr);
    EXPECT_EQ(m.Set("new", &two), nullptr);
    EXPECT_EQ(m.Set("new", &one), &two);
    EXPECT_EQ(m.GetSize(), 2);
    EXPECT_TRUE(m.Remove("key"));
    EXPECT_FALSE(m.Remove("key"));
    EXPECT_EQ(m.GetSize(), 1);

    // A NULL value looks like a missing key, so Insert adds a second entry.
    EXPECT_TRUE(m.Insert("null", nullptr));
    EXPECT_TRUE(m.Insert("null", nullptr));
    EXPECT_EQ(m.GetSize(), 3);

    m.Resize(0);
    EXPECT_FALSE(m.Insert("x", &one));
    // Getting the passed pointer back shows that nothing was stored.
    EXPECT_EQ(m.Set("x", &one), &one);
    EXPECT_EQ(m.GetSize(), 0);
    EXPECT_EQ(m.GetAt(0), nullptr);
}

TEST(TStringPtrMap, OrderFollowsBucketsAndChains)
{
    // "abc" hashes to 111142 and has bucket 111142 % 16 = 6 in a map of 16.
    // With 16 buckets, keys "a" (97 -> 1) and "q" (113 -> 1) share bucket 1,
    // "b" (98 -> 2) is alone; the order runs from the last bucket down.
    TStringPtrMap m(4);
    int v = 0;
    m.Insert("a", &v);
    m.Insert("q", &v);
    m.Insert("b", &v);
    m.Insert("abc", &v);
    EXPECT_STREQ(m.GetAt(0), "abc");
    EXPECT_STREQ(m.GetAt(1), "b");
    EXPECT_STREQ(m.GetAt(2), "q");  // newest at the head of its chain
    EXPECT_STREQ(m[3], "a");
    EXPECT_EQ(m.GetAt(4), nullptr);
    // The move puts "a" before "q" within bucket 1 and leaves the other buckets alone.
    m.Find("a", true);
    EXPECT_STREQ(m.GetAt(2), "a");
    EXPECT_STREQ(m.GetAt(3), "q");
    m.RemoveAll();
    EXPECT_EQ(m.GetSize(), 0);
    // RemoveAll keeps the buckets, unlike Resize(0), so inserting still works.
    EXPECT_TRUE(m.Insert("a", &v));
}

TEST(CriticalSection, GuardsACounter)
{
    TCommon::CriticalSection section;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                // The lock is held for one increment at a time. Without it the threads could
                // overwrite each other's counts and end below 4 * 10000.
                TCommon::CAutoLock lock(section);
                ++counter;
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(counter, 40000);
    EXPECT_EQ(section.Lock(), 1);
    EXPECT_EQ(section.Unlock(), 1);
}
