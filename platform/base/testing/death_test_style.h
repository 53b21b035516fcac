#pragma once
// Test helper: a death test's style for one scope. The flag is process-wide, so a test that sets it
// for itself restores it, and a later death test in the same binary gets the style it asks for.

#include <string>

#include <gtest/gtest.h>

namespace lumadrift::test_support {

class ScopedDeathTestStyle {
 public:
  // "fast" forks the child from this process (it shares this process's files and memory, but not
  // its threads); "threadsafe" starts the test binary afresh for the child.
  explicit ScopedDeathTestStyle(const char* style) : saved_(GTEST_FLAG_GET(death_test_style)) {
    GTEST_FLAG_SET(death_test_style, style);
  }
  ~ScopedDeathTestStyle() { GTEST_FLAG_SET(death_test_style, saved_); }
  ScopedDeathTestStyle(const ScopedDeathTestStyle&) = delete;
  ScopedDeathTestStyle& operator=(const ScopedDeathTestStyle&) = delete;

 private:
  std::string saved_;
};

}  // namespace lumadrift::test_support
