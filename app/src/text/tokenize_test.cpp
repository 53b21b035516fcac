/*
 * Checks the tokeniser against the real dictionary: spacing, sub-word order, agreement between
 * queries and indexed text, lazy loading and use from several threads. Loading happens once per
 * process, so the test for it runs its texts in child processes.
 */
#include "app/src/text/tokenize.h"

#include <cstdlib>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace lumadrift::app {
namespace {

TEST(Tokenize, LatinAndWhiteSpace) {
  // Without a dictionary text is split at white space only, and the cases below would pass just
  // the same, so its presence is required first.
  ASSERT_TRUE(tokenize::dictionary_dir().has_value());
  EXPECT_EQ(tokenize_for_search("hello   World"), "hello World");
  EXPECT_EQ(tokenize_for_search(""), "");
  EXPECT_EQ(tokenize_for_search(" \t\n\u3000 "), "");
  EXPECT_EQ(tokenize_for_search("Upper CASE stays"), "Upper CASE stays");
}

TEST(Tokenize, ChineseSearchModeAndQueriesAgree) {
  std::string out = tokenize_for_search("我来到北京清华大学");
  // Sub-words of the long word come before it.
  EXPECT_EQ(out, "我 来到 北京 清华 华大 大学 清华大学");
  for (std::string_view text : {"我来到北京清华大学", "混合 mixed 文本, with punctuation!", "中华人民共和国"}) {
    EXPECT_EQ(tokenize_query(text), tokenize_for_search(text));
  }
  // Each plus sign becomes a token of its own; no double space may appear where the kinds of token
  // meet.
  std::string mixed = tokenize_for_search("用C++写代码");
  EXPECT_EQ(mixed.find("  "), std::string::npos);
  EXPECT_NE(mixed.find("代码"), std::string::npos);
}

// The dictionary is over a hundred megabytes: a process that never meets Chinese text never loads it.
TEST(Tokenize, OnlyChineseTextLoadsTheDictionary) {
  // This style starts the test program afresh for the child, so a dictionary loaded by an earlier
  // test is not inherited.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto loads = [](std::string_view text) {
    tokenize_for_search(text);
    tokenize_query(text);
    // The exit code carries the answer to the parent process.
    std::_Exit(tokenize::segmenter_in_memory() ? 1 : 0);
  };
  EXPECT_EXIT(loads("plain text, ünïcödé, ひらがな, Ελληνικά, 🙂"), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(loads("mixed 中文 text"), testing::ExitedWithCode(1), "");
}

TEST(Tokenize, ThreadsShareOneSegmenter) {
  // This call has the dictionary loaded before the threads start; they then read it at the same
  // time, each writing its own slot.
  std::string expected = tokenize_for_search("今天天气很好");
  std::vector<std::thread> threads;
  std::vector<std::string> results(4);
  for (int t = 0; t < 4; ++t) threads.emplace_back([&, t] { results[t] = tokenize_for_search("今天天气很好"); });
  for (auto& th : threads) th.join();
  for (const auto& r : results) EXPECT_EQ(r, expected);
}

}  // namespace
}  // namespace lumadrift::app
