/*
 * Opens the system maths library to call a function through a resolved pointer, then checks the
 * error texts for a missing library and a missing function.
 */
#include "agent-core/src/documents/images/shared_library.h"

#include <gtest/gtest.h>

#include "platform/base/testing/errors.h"

namespace lumadrift::agent {
namespace {

using test_support::error_of;

TEST(SharedLibrary, ResolvedFunctionsAreCallable) {
  const SharedLibrary maths("libm.so.6", "maths library");
  double (*cosine)(double) = nullptr;
  maths.resolve(cosine, "cos");
  ASSERT_NE(cosine, nullptr);
  EXPECT_EQ(cosine(0.0), 1.0);
}

TEST(SharedLibrary, MissingLibrariesAndFunctionsAreErrors) {
  // An rfind limited to position 0 that returns 0 is a prefix test; the loader's own wording after
  // the soname is left open.
  EXPECT_EQ(error_of([] {
              SharedLibrary("libnot-a-library-anywhere.so.7", "the test library");
            }).rfind("the test library not available: libnot-a-library-anywhere.so.7", 0),
            0u);
  const SharedLibrary maths("libm.so.6", "maths library");
  EXPECT_EQ(error_of([&] { maths.symbol("no_such_function_here"); }),
            "maths library not available: libm.so.6 has no no_such_function_here");
}

}  // namespace
}  // namespace lumadrift::agent
