#pragma once
// The judge's view of the conversation: user words and tool inputs only (assistant texts and tool
// results never reach it), newest first within two bounds, a number of user turns and an estimated
// token budget, rendered as numbered lines.

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumadrift::agent::judgment {

inline constexpr size_t kTranscriptUserTurns = 10;
inline constexpr size_t kTranscriptTokenBudget = 8000;
// A longer user text keeps only its end.
inline constexpr size_t kUserTextKept = 8000;

struct TranscriptEntry {
  enum class Kind { User, ToolInput };
  Kind kind = Kind::User;
  std::string text;  // User
  std::string tool;  // ToolInput
  nlohmann::json input;

  static TranscriptEntry user(std::string text) { return {Kind::User, std::move(text), {}, {}}; }
  static TranscriptEntry tool_input(std::string tool, nlohmann::json input) {
    return {Kind::ToolInput, {}, std::move(tool), std::move(input)};
  }
  bool operator==(const TranscriptEntry&) const = default;
};

struct AssembledTranscript {
  std::vector<std::string> lines;  // oldest first
  size_t omitted = 0;
  bool operator==(const AssembledTranscript&) const = default;

  std::string render() const;
};

// Walks from the newest entry back until the user-turn limit or the budget is reached; the newest
// entry is always kept, even when it alone exceeds the budget.
AssembledTranscript assemble(const std::vector<TranscriptEntry>& entries, size_t user_turn_limit, size_t token_budget);

}  // namespace lumadrift::agent::judgment
