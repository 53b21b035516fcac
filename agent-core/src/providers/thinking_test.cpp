/*
 * Runs a table of texts through the parser and compares the visible answer, the reasoning and the
 * unclosed flag for each.
 */
#include "agent-core/src/providers/thinking.h"

#include <gtest/gtest.h>

namespace lumadrift::agent {
namespace {

TEST(ParseThinkingContent, SplitsTaggedThinkingFromTheAnswer) {
  struct Case {
    const char* text;
    const char* content;
    std::optional<std::string> thinking;
    bool unclosed;
  };
  // In the nested case the match runs from the first opening tag to the first closing one, so "a
  // <think>b" is the reasoning and the second closing tag stays visible. A block closed by another
  // word counts as unclosed. The last row ends in a no-break space and an ideographic space, which
  // shows that trimming covers more than ASCII blanks.
  const Case cases[] = {
      {"  plain answer \n", "plain answer", std::nullopt, false},
      {"<think>plan</think>Answer", "Answer", "plan", false},
      {"<THINK>a</Think>b", "b", "a", false},
      {"<think> \n </think>Answer", "Answer", std::nullopt, false},
      {"A <think>x</think> B", "A  B", "x", false},
      {"Hello <think>partial", "Hello", "partial", true},
      {"Answer <think>", "Answer", std::nullopt, true},
      {"<thinking>x <think>y", "", "y\n\nx", true},
      {"plan</think>Answer", "plan</think>Answer", std::nullopt, false},
      {"<think>a <think>b</think> c</think>d", "c</think>d", "a <think>b", false},
      {"<think>a</thinking> b", "", "a</thinking> b", true},
      {"<think >x</think>", "<think >x</think>", std::nullopt, false},
      {"<think id=1>x</think>", "<think id=1>x</think>", std::nullopt, false},
      {"<reasoning>A</reasoning> text <think>B</think>", "text", "B\n\nA", false},
      {"<think>one\ntwo</think>\xC2\xA0ok\xE3\x80\x80", "ok", "one\ntwo", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ParsedThinking parsed = parse_thinking_content(c.text);
    EXPECT_EQ(parsed.content, c.content);
    EXPECT_EQ(parsed.thinking, c.thinking);
    EXPECT_EQ(parsed.has_unclosed_tag, c.unclosed);
  }
}

}  // namespace
}  // namespace lumadrift::agent
