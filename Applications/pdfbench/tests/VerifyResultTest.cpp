// Verification results as values: ownership of the PKCS#7 result, what reads
// valid (including the file's later updates), and the hit test on seals.
#include <gtest/gtest.h>

#include "VerifyResultManager.h"

namespace {

// A PKCS#7 result whose answers and releases the test controls.
class FakeVos : public TIRVO_CRYPTO::IKXVOS {
public:
    FakeVos(int valid, int* released) : m_valid(valid), m_released(released) {}
    // Counts in the caller's variable because the fake is gone when a test looks, so the int
    // passed in must outlive the fake.
    ~FakeVos() override { ++*m_released; }
    // One flag answers here and in IsSignedValid, so a fake is valid or not as a whole, while its
    // timestamp reads valid either way.
    int IsValid() override { return m_valid; }
    int GetSignedCertCount() override { return 1; }
    int IsSignedValid(long) override { return m_valid; }
    const char* GetSignedCert(long) override { return "MIIB"; }
    time_t GetSignedTime(long) override { return 1; }
    int HasTimestamp(long) override { return 1; }
    int IsTimestampValid(long) override { return 1; }
    const char* GetTimestampCert(long) override { return "MIIC"; }
    time_t GetTimestampTime(long) override { return 1700000000; }

private:
    int m_valid;
    int* m_released;
};

VerifyResult::KXSignPos Pos(int page, int x, int y, int w, int h)
{
    VerifyResult::KXSignPos pos = {page, QRect(x, y, w, h)};
    return pos;
}

TEST(VerifyResultManager, StoresByNonNegativeId)
{
    VerifyResultManager m;
    VerifyResult* a = m.AppendVerifyResult(12);
    ASSERT_NE(a, nullptr);
    // A second append under a used id must hand back the object already there; the count of 1
    // below confirms that no entry was added.
    EXPECT_EQ(m.AppendVerifyResult(12), a);
    EXPECT_EQ(m.GetVerifyResult(12), a);
    EXPECT_EQ(m.AppendVerifyResult(-1), nullptr);
    EXPECT_EQ(m.GetVerifyResult(-1), nullptr);
    EXPECT_EQ(m.GetVerifyResult(13), nullptr);
    EXPECT_EQ(m.GetCount(), 1u);

    // Removal reports 1 only when an entry was there: a negative or unknown id gives 0 and leaves
    // the entry for 12 alone.
    EXPECT_EQ(m.RemoveVerifyResult(-1), 0);
    EXPECT_EQ(m.RemoveVerifyResult(13), 0);
    EXPECT_EQ(m.RemoveVerifyResult(12), 1);
    EXPECT_EQ(m.GetVerifyResult(12), nullptr);
    EXPECT_EQ(m.GetCount(), 0u);
}

TEST(VerifyResult, EmptyResultReadsNotValidButKeepsItsTime)
{
    VerifyResult r;
    r.SetSignTime(1714527000);
    EXPECT_EQ(r.IsValid(), 0);
    EXPECT_EQ(r.GetSignedCertCount(), 0);
    EXPECT_EQ(r.HasTimestamp(0), 0);
    EXPECT_EQ(r.GetSignedCert(0), nullptr);
    EXPECT_EQ(r.GetSealInfo(), nullptr);
    // With no PKCS#7 result, the time given to SetSignTime answers for the indexes tried, 0 and 3,
    // while the other getters fall back to 0 or nullptr.
    EXPECT_EQ(r.GetSignedTime(0), 1714527000);
    EXPECT_EQ(r.GetSignedTime(3), 1714527000);
    EXPECT_EQ(r.IsVerified(), 0);
}

TEST(VerifyResult, ReplacingThePkcs7ResultReleasesTheOldOnceAndDestructorTheLast)
{
    int firstReleased = 0, secondReleased = 0;
    {
        VerifyResult r;
        r.SetPkcs7SignVerifyResult(new FakeVos(1, &firstReleased));
        r.SetPkcs7SignVerifyResult(new FakeVos(1, &secondReleased));
        EXPECT_EQ(firstReleased, 1);
        EXPECT_EQ(secondReleased, 0);
        r.SetPkcs7SignVerifyResult(nullptr);
        EXPECT_EQ(secondReleased, 1);
        // The third fake shares the first counter, so the 2 expected after the block is one
        // release by replacement and one by the destructor. The second counter must stay at 1,
        // since that fake was already released by the nullptr.
        r.SetPkcs7SignVerifyResult(new FakeVos(1, &firstReleased));
    }
    EXPECT_EQ(firstReleased, 2);
    EXPECT_EQ(secondReleased, 1);
}

TEST(VerifyResult, ValidOnlyWhenTheLaterUpdatesAreAccepted)
{
    // A row is valid when the PKCS#7 result is valid and the change is NONE or UPDATES_PASS; whole
    // depends on the change alone. Accepted updates therefore give valid 1 with whole false, and
    // the last row gives valid 0 with whole true.
    struct Case {
        int pkcs7Valid;
        VerifyResult::DocChange change;
        int valid;
        bool whole;
    } cases[] = {
        {1, VerifyResult::CHANGE_NONE, 1, true},
        {1, VerifyResult::CHANGE_UPDATES_PASS, 1, false},
        {1, VerifyResult::CHANGE_UPDATES_FAIL, 0, false},
        {1, VerifyResult::CHANGE_UNCHECKED, 0, false},
        {0, VerifyResult::CHANGE_NONE, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "pkcs7 " << c.pkcs7Valid << " change " << c.change);
        int released = 0;
        VerifyResult r;
        r.SetDocChange(c.change);
        r.SetPkcs7SignVerifyResult(new FakeVos(c.pkcs7Valid, &released));
        EXPECT_EQ(r.IsValid(), c.valid);
        EXPECT_EQ(r.IsWholeDocument(), c.whole);
        // The certificate getters keep answering from the PKCS#7 result even in the rows that read
        // not valid.
        EXPECT_EQ(r.GetSignedCertCount(), 1);
        EXPECT_STREQ(r.GetTimestampCert(0), "MIIC");
    }
}

TEST(VerifyResult, ResetKeepsIdentityAndPlaces)
{
    int released = 0;
    VerifyResult r;
    r.m_nSignID = 7;
    r.m_strFieldName = "Signature1";
    VerifyResult::KXSignPos pos = Pos(0, 10, 20, 30, 40);
    r.AppendSignPos(pos);
    r.SetVerifiedFlag(1);
    r.SetPkcs7SignVerifyResult(new FakeVos(1, &released));
    r.ResetState();
    // Checked while r is still alive, so this release comes from ResetState and not from the
    // destructor.
    EXPECT_EQ(released, 1);
    EXPECT_EQ(r.IsVerified(), 1);
    EXPECT_EQ(r.GetSignID(), 7);
    EXPECT_STREQ(r.GetSignFieldName(), "Signature1");
    ASSERT_EQ(r.GetPositionCount(), 1u);
    EXPECT_EQ(r.GetSignPosition(0)->rcPos, QRect(10, 20, 30, 40));
    EXPECT_EQ(r.GetSignPosition(1), nullptr);
}

TEST(VerifyResultManager, HitTestNeedsAPointStrictlyInside)
{
    VerifyResultManager m;
    VerifyResult* r = m.AppendVerifyResult(5);
    VerifyResult::KXSignPos pos = Pos(2, 100, 200, 50, 40);  // spans x 100..149, y 200..239
    r->AppendSignPos(pos);
    // QRect ends at left + width - 1, so the border pixels are x 100 and 149, y 200 and 239. The
    // rows pair each border pixel, a miss, with its inner neighbour, a hit; the last two try
    // another page and a point outside.
    struct Case {
        int page, x, y;
        bool hit;
    } cases[] = {
        {2, 100, 220, false}, {2, 101, 220, true},  {2, 120, 200, false}, {2, 120, 201, true},
        {2, 149, 220, false}, {2, 148, 220, true},  {2, 120, 239, false}, {2, 120, 238, true},
        {1, 120, 220, false}, {2, 99, 220, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.page << " " << c.x << "," << c.y);
        EXPECT_EQ(m.HitTest(c.page, QPoint(c.x, c.y)), c.hit ? r : nullptr);
    }
}

TEST(VerifyResultManager, OverlappingSealsGiveTheLowerIdAndLaterPlacesCount)
{
    VerifyResultManager m;
    // The higher id goes in first, so a winner picked by insertion order would fail below.
    VerifyResult* high = m.AppendVerifyResult(40);
    VerifyResult* low = m.AppendVerifyResult(9);
    VerifyResult::KXSignPos a = Pos(0, 0, 0, 100, 100);
    VerifyResult::KXSignPos b = Pos(0, 50, 50, 100, 100);
    VerifyResult::KXSignPos c = Pos(3, 10, 10, 20, 20);
    high->AppendSignPos(a);
    low->AppendSignPos(b);
    high->AppendSignPos(c);
    // Place a covers 0..99 and b covers 50..149 on both axes: (75,75) lies in both and goes to id
    // 9, (25,25) lies in a alone.
    EXPECT_EQ(m.HitTest(0, QPoint(75, 75)), low);
    EXPECT_EQ(m.HitTest(0, QPoint(25, 25)), high);
    // Only the second place of id 40 is on page 3, so the search has to look beyond a result's
    // first place.
    EXPECT_EQ(m.HitTest(3, QPoint(15, 15)), high);
    m.Clear();
    EXPECT_EQ(m.HitTest(0, QPoint(75, 75)), nullptr);
}

} // namespace
