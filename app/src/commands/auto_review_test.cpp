#include "app/src/commands/auto_review.h"

#include <gtest/gtest.h>

#include "agent-core/src/testing/temp_tree.h"
#include "platform/base/error.h"

namespace lumadrift::app {
namespace {

// A decision log that cannot be read reaches the page with the whole chain of causes on its one
// line, not only the outermost step.
TEST(AutoReviewMarkers, AnUnreadableLogNamesItsCauses) {
  agent::testing::TempTree tree;
  const agent::judgment::DecisionLog log(tree.file("decisions.sqlite", std::string(4096, 'x')));
  try {
    list_auto_review_markers(log, "c");
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    const std::string what = e.what();
    EXPECT_TRUE(what.starts_with("query decisions: ")) << what;
    EXPECT_NE(what.find("not a database"), std::string::npos) << what;
  }
}

}  // namespace
}  // namespace lumadrift::app
