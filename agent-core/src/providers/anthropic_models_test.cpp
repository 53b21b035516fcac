/*
 * Runs a table of model ids through the parser and both defaults, then checks how the thinking
 * default joins parameters the caller already has. The expected values are spelled out per id, so
 * a changed threshold shows up as a failing row.
 */
#include "agent-core/src/providers/anthropic_models.h"

#include <gtest/gtest.h>

namespace lumadrift::agent {
namespace {

using Json = nlohmann::json;

// Each row states the parsed version, the limit and the thinking setting together, because the
// last two are derived from the first.
TEST(AnthropicModels, FamilyVersionAndDefaults) {
  const Json shorter = {{"type", "adaptive"}};
  const Json full = {{"type", "adaptive"}, {"display", "summarized"}};
  struct Case {
    const char* id;
    std::optional<ClaudeModel> parsed;
    uint64_t max_tokens;
    std::optional<Json> thinking;
  };
  // Neighbouring versions sit on both sides of a threshold: Sonnet 3.5 and 3.7 for the limit, Opus
  // 4.6 and 4.7 for the thinking form. The last three rows fail to parse for different reasons: no
  // known family, no number, and no "claude" at all.
  const Case cases[] = {
      {"claude-3-5-sonnet", ClaudeModel{3, 5, ClaudeFamily::Sonnet}, 8192, std::nullopt},
      {"claude-3-5-sonnet-20241022", ClaudeModel{3, 5, ClaudeFamily::Sonnet}, 8192, std::nullopt},
      {"claude-3-7-sonnet", ClaudeModel{3, 7, ClaudeFamily::Sonnet}, 64000, std::nullopt},
      {"claude-opus-4-1", ClaudeModel{4, 1, ClaudeFamily::Opus}, 32000, std::nullopt},
      {"claude-sonnet-4-6", ClaudeModel{4, 6, ClaudeFamily::Sonnet}, 64000, shorter},
      {"claude-opus-4-6", ClaudeModel{4, 6, ClaudeFamily::Opus}, 64000, shorter},
      {"claude-opus-4-7", ClaudeModel{4, 7, ClaudeFamily::Opus}, 64000, full},
      {"claude-haiku-4-5", ClaudeModel{4, 5, ClaudeFamily::Haiku}, 64000, std::nullopt},
      {"claude-haiku-5", ClaudeModel{5, 0, ClaudeFamily::Haiku}, 64000, full},
      {"claude-sonnet-5-0", ClaudeModel{5, 0, ClaudeFamily::Sonnet}, 64000, full},
      {"claude-3-opus", ClaudeModel{3, 0, ClaudeFamily::Opus}, 8192, std::nullopt},
      {"claude-fable-1", ClaudeModel{1, 0, ClaudeFamily::Fable}, 64000, full},
      {"anthropic/claude-3.7-sonnet", ClaudeModel{3, 7, ClaudeFamily::Sonnet}, 64000, std::nullopt},
      {"us.anthropic.claude-sonnet-4-5-v2:0", ClaudeModel{4, 5, ClaudeFamily::Sonnet}, 64000, std::nullopt},
      {"claude-opus-4-6@20260101-7", ClaudeModel{4, 6, ClaudeFamily::Opus}, 64000, shorter},
      {"CLAUDE-SONNET-4-6", ClaudeModel{4, 6, ClaudeFamily::Sonnet}, 64000, shorter},
      {"claude-instant-1.2", std::nullopt, 8192, std::nullopt},
      {"claude-sonnet", std::nullopt, 8192, std::nullopt},
      {"gpt-4o", std::nullopt, 8192, std::nullopt},
  };
  for (const auto& c : cases) {
    // The rows share the same assertions, so the id is what tells a failing row apart.
    SCOPED_TRACE(c.id);
    EXPECT_EQ(parse_claude_model(c.id), c.parsed);
    EXPECT_EQ(anthropic_default_max_tokens(c.id), c.max_tokens);
    EXPECT_EQ(anthropic_default_thinking(c.id, false), c.thinking);
    // A set temperature suppresses thinking for every row, also those that expect a setting above.
    EXPECT_EQ(anthropic_default_thinking(c.id, true), std::nullopt);
  }
}

// Covers each way out of the merge: created, added, kept, and left alone.
TEST(AnthropicModels, ThinkingDefaultJoinsTheParameters) {
  const Json full = {{"type", "adaptive"}, {"display", "summarized"}};
  EXPECT_EQ(with_anthropic_thinking_default("claude-opus-4-7", std::nullopt, std::nullopt), Json({{"thinking", full}}));
  EXPECT_EQ(with_anthropic_thinking_default("claude-opus-4-7", std::nullopt, Json{{"top_k", 5}}),
            Json({{"top_k", 5}, {"thinking", full}}));
  // The null must survive; replacing it would override the caller's choice.
  EXPECT_EQ(with_anthropic_thinking_default("claude-opus-4-7", std::nullopt, Json{{"thinking", nullptr}}),
            Json({{"thinking", nullptr}}));
  // An array has no place for a named key, so it comes back unchanged.
  EXPECT_EQ(with_anthropic_thinking_default("claude-opus-4-7", std::nullopt, Json::array({1})), Json::array({1}));
  // The result stays nullopt and does not become an empty object.
  EXPECT_EQ(with_anthropic_thinking_default("claude-opus-4-7", 0.3, std::nullopt), std::nullopt);
  EXPECT_EQ(with_anthropic_thinking_default("claude-3-5-sonnet", std::nullopt, Json{{"a", 1}}), Json({{"a", 1}}));
}

}  // namespace
}  // namespace lumadrift::agent
