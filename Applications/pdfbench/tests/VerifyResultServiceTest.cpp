// The signing service's build of the results: positions are five integers
// copied as the library reports them.
#include <gtest/gtest.h>

#include "VerifyResultManager.h"

namespace {

TEST(VerifyResultService, PositionsAreFivePlainIntegers)
{
    VerifyResultManager m;
    VerifyResult* r = m.AppendVerifyResult(3);
    ASSERT_NE(r, nullptr);
    VerifyResult::KXSignPos a = {2, 100, 200, 113, 85};
    VerifyResult::KXSignPos b = {3, -5, 0, 0, 0};
    r->AppendSignPos(a);
    r->AppendSignPos(b);
    ASSERT_EQ(r->GetPositionCount(), 2u);
    const VerifyResult::KXSignPos* p = r->GetSignPosition(0);
    EXPECT_EQ(p->nPage, 2);
    EXPECT_EQ(p->nX, 100);
    EXPECT_EQ(p->nY, 200);
    EXPECT_EQ(p->nWidth, 113);
    EXPECT_EQ(p->nHeight, 85);
    EXPECT_EQ(r->GetSignPosition(1)->nX, -5);
    EXPECT_EQ(r->GetSignPosition(2), nullptr);
    EXPECT_EQ(r->IsValid(), 0);
    EXPECT_EQ(m.AppendVerifyResult(-1), nullptr);
    EXPECT_EQ(m.RemoveVerifyResult(3), 1);
}

} // namespace
