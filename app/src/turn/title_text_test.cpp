/*
 * Fixes the behaviour of the title text functions by example. Two tables of cases drive the
 * cleaning of replies and the low-signal test, whose bodies only compare the result with the row,
 * so a new case needs just a new row. Two plain tests pin the constant texts and the escaping used
 * for log messages.
 */
#include "app/src/turn/title_text.h"

#include <gtest/gtest.h>

namespace lumadrift::app::chat {
namespace {

struct NormalizeCase {
  std::string raw;
  // None when the reply has to be rejected.
  std::optional<std::string> title;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the case
// type; without it a failing case would be printed as raw bytes.
void PrintTo(const NormalizeCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.raw); }

class NormalizeTitleTest : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(NormalizeTitleTest, CleansOrRejects) {
  EXPECT_EQ(normalize_generated_title(GetParam().raw), GetParam().title) << GetParam().raw;
}

INSTANTIATE_TEST_SUITE_P(
    Answers, NormalizeTitleTest,
    ::testing::Values(NormalizeCase{"  \"Debugging production 500 errors.\"  ", "Debugging production 500 errors"},
                      NormalizeCase{"<title>Rate limiting</title>", "Rate limiting"},
                      NormalizeCase{"<title><title>X</title></title>", "X"},
                      NormalizeCase{"Title\nExplanation follows", "Title"}, NormalizeCase{"Title\r\nmore", "Title"},
                      NormalizeCase{"\n\n  Title  \n", "Title"}, NormalizeCase{"Why?!", "Why"},
                      NormalizeCase{"...", std::nullopt}, NormalizeCase{"\"\"", std::nullopt},
                      NormalizeCase{"!!! ???", std::nullopt}, NormalizeCase{"\"Title\".", "Title\""},
                      NormalizeCase{"“Title”", "“Title”"}, NormalizeCase{"Title。", "Title。"},
                      NormalizeCase{"a b c d e f g h i j k l", "a b c d e f g h i j k l"},
                      NormalizeCase{"a b c d e f g h i j k l m", std::nullopt},
                      NormalizeCase{std::string(80, 'x'), std::string(80, 'x')},
                      NormalizeCase{std::string(81, 'x'), std::nullopt},
                      NormalizeCase{"日本語のタイトル", "日本語のタイトル"}, NormalizeCase{"---", std::nullopt},
                      NormalizeCase{"🙂", std::nullopt}, NormalizeCase{"", std::nullopt}));

struct LowSignalCase {
  std::string text;
  bool low_signal;
};
void PrintTo(const LowSignalCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.text); }

class LowSignalTest : public ::testing::TestWithParam<LowSignalCase> {};

TEST_P(LowSignalTest, JudgesTheText) { EXPECT_EQ(is_low_signal_title_input(GetParam().text), GetParam().low_signal); }

// An emoji is no word, so "OK 👍" holds only "ok". "你好吗" is one unbroken run and is looked up
// whole, so it is not low-signal although "你好" is listed.
INSTANTIATE_TEST_SUITE_P(Texts, LowSignalTest,
                         ::testing::Values(LowSignalCase{"", true}, LowSignalCase{"👋", true},
                                           LowSignalCase{"!!!", true}, LowSignalCase{"Hello!!!", true},
                                           LowSignalCase{"hi there", true}, LowSignalCase{"thank you", true},
                                           LowSignalCase{"OK 👍", true}, LowSignalCase{"ok 2", true},
                                           LowSignalCase{"123", true}, LowSignalCase{"你好", true},
                                           LowSignalCase{"こんにちは！", true}, LowSignalCase{"HELLO", true},
                                           LowSignalCase{"hello world", false}, LowSignalCase{"what's up", false},
                                           LowSignalCase{"x2", false}, LowSignalCase{"２", false},
                                           LowSignalCase{"你好吗", false}));

TEST(TitleText, PromptAndRequestAreExact) {
  EXPECT_EQ(kTitleSystemPrompt.size(), 1391u);
  // 31 line feeds make 32 lines, as the last line has none.
  EXPECT_EQ(std::count(kTitleSystemPrompt.begin(), kTitleSystemPrompt.end(), '\n'), 31);
  EXPECT_EQ(low_signal_words().size(), 68u);
  // The spaces around "x" must survive: the user text is not trimmed.
  EXPECT_EQ(title_request("  x  "), "Generate a title for this conversation:\n\n  x  ");
}

TEST(TitleText, DebugQuotingEscapes) {
  EXPECT_EQ(debug_quoted(""), "\"\"");
  // The length is given because the text contains a null byte, at which a plain C string would
  // end; the 12 counts that byte and the "f" after it.
  EXPECT_EQ(debug_quoted(std::string("a\"b\\c\nd\te\r\0f", 12)), "\"a\\\"b\\\\c\\nd\\te\\r\\0f\"");
  // The "ü" is a single code point and stays readable, while the accent after "e" is a separate
  // mark and is escaped.
  EXPECT_EQ(debug_quoted("e\u0301 \x01 ü"), "\"e\\u{301} \\u{1} ü\"");
}

}  // namespace
}  // namespace lumadrift::app::chat
