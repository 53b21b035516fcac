/*
 * Tests SemVer by refusing malformed texts and by walking a rising list of versions.
 */
#include "platform/shell/updater/semver.h"

#include <gtest/gtest.h>

namespace lumadrift::shell {
namespace {

TEST(SemVerTest, ParsesAndOrders) {
  for (const char* bad : {"", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-01", "1.2.3+"})
    EXPECT_FALSE(SemVer::parse(bad)) << bad;
  // Each is lower than the next.
  const char* ordered[] = {"0.9.9",         "0.12.0-alpha",   "0.12.0-alpha.1", "0.12.0-alpha.beta",
                           "0.12.0-beta.2", "0.12.0-beta.11", "0.12.0",         "v0.12.1",
                           "1.0.0"};
  // Neighbours are compared both ways, so an order that holds in one direction only fails too. The
  // pair beta.2 and beta.11 would come out reversed if numeric identifiers were compared as text.
  for (size_t i = 0; i + 1 < std::size(ordered); ++i) {
    auto a = SemVer::parse(ordered[i]), b = SemVer::parse(ordered[i + 1]);
    ASSERT_TRUE(a && b) << ordered[i];
    EXPECT_LT(a->compare(*b), 0) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_GT(b->compare(*a), 0);
  }
  EXPECT_EQ(SemVer::parse("1.2.3+build.5")->compare(*SemVer::parse("1.2.3")), 0);
}

}  // namespace
}  // namespace lumadrift::shell
