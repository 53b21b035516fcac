#pragma once
// The text side of compaction: the history as items, token estimates, where the verbatim part
// begins, the transcript of the older items (with long tool texts cut in the middle), the prompt
// that asks a model for a handoff summary, and the cap on the stored summary. Pure functions.
//
// Lengths count Unicode scalar values of UTF-8 text, never bytes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumadrift::agent::compaction {

enum class HistoryItemKind { User, Assistant, ToolCall, ToolResult };

struct HistoryItem {
  std::string message_id;  // a tool call's items carry the id of the assistant message
  std::string content;
  std::optional<std::string> tool_name;
  HistoryItemKind kind = HistoryItemKind::User;
  bool operator==(const HistoryItem&) const = default;
};

struct TranscriptSection {
  HistoryItemKind kind = HistoryItemKind::User;
  std::string name;  // tool sections only
  std::string text;
  bool operator==(const TranscriptSection&) const = default;
};

struct TranscriptLimits {
  size_t tool_result_max_chars = 2000;
  size_t tool_call_max_chars = 2000;
  double head_share = 0.6;
};

enum class DimMarkers { Off, On };

// Sum over the items of ceil(characters / 4).
uint64_t total_tokens(const std::vector<HistoryItem>& items);

// Index of the first item kept verbatim: a user item, not the first, with at least `kept_tokens`
// from it to the end. Nothing when everything fits or no such user item exists.
std::optional<size_t> find_cut_point(const std::vector<HistoryItem>& items, uint64_t kept_tokens);

std::vector<TranscriptSection> build_transcript(const std::vector<HistoryItem>& items, const TranscriptLimits& limits);

// Each section rendered and followed by a blank line; with the markers on, tool traffic (but not the
// user's "ask_user" answers) is enclosed in U+000E / U+000F so the frames draw it dimmed.
std::string render_transcript(const std::vector<TranscriptSection>& sections, DimMarkers markers);

// A text longer than `limit` characters: its head, "[... {} chars elided ...]", its tail.
std::string truncate_head_tail(std::string_view text, size_t limit, double head_share);

std::string build_summary_user_prompt(std::string_view transcript, const std::optional<std::string>& previous_summary);

inline constexpr size_t kSummaryMaxChars = 65536;
std::string clamp_summary(std::string_view summary);

}  // namespace lumadrift::agent::compaction
