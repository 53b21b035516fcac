#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// A static whose destructor ends the process with status 3: if the test binary ran static
// destructors at its end, this test would fail through the binary's exit status.
TEST(TestMain, StaticDestructorsDoNotRunWhenTheTestsEnd) {
  struct ExitsWhenDestroyed {
    ~ExitsWhenDestroyed() { ::_exit(3); }
  };
  static ExitsWhenDestroyed sentinel;
  (void)sentinel;
}

}  // namespace
