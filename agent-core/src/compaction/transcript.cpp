/*
 * Turns a conversation history into the prompt text for a handoff summary. The cut point is found
 * by estimated tokens; items become sections, where tool texts are shortened, and the sections are
 * then rendered into one string that is wrapped together with an instruction. The functions share
 * no state, so a caller has to carry each result to the next step. Shortening happens only while
 * sections are built: rendering and prompt building put no limit on length.
 */
#include "agent-core/src/compaction/transcript.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "agent-core/src/providers/thinking.h"
#include "platform/base/utf8.h"

namespace lumadrift::agent::compaction {
namespace {

// Sent word for word when there is no earlier summary. The test pins its length at 998 bytes, so
// an edit here has to change that number too.
constexpr std::string_view kFreshInstruction =
    R"(Summarize the conversation above into a structured handoff summary for another LLM to resume the task.

IMPORTANT: If the conversation ends with an unanswered question or a request awaiting user response, you MUST preserve that exact question/request.

Use this format (sections can be omitted if not applicable):

## Goal
[User goals; list multiple if session covers different tasks.]

## Constraints & Preferences
- [Constraints or requirements mentioned]

## Progress

### Done
- [x] [Completed tasks/changes]

### In Progress
- [ ] [Current work]

### Blocked
- [Issues preventing progress]

## Key Decisions
- **[Decision]**: [Brief rationale]

## Next Steps
1. [Ordered list of next actions]

## Critical Context
- [Important data, pending questions, references]

## Additional Notes
[Anything else important not covered above]

Output only the structured summary. Keep sections concise. Preserve exact file paths, function names, error messages, and relevant tool outputs or command results.)";

// Refers to the <previous-summary> tag by name, so it must match the tag that
// build_summary_user_prompt writes. The test pins its length and its last line.
constexpr std::string_view kUpdateInstruction =
    R"(Update the existing handoff summary in <previous-summary> from the new messages above, for another LLM to resume.

MUST:
- preserve all previous-summary information; add new progress, decisions, context.
- Progress: move completed "In Progress" items to "Done".
- update "Next Steps" for completed work.
- preserve exact file paths, function names, error messages.
- MAY remove irrelevant content.
- If the new messages end with an unanswered user question/request: add it to Critical Context; replace any previous pending question if answered.
- output only the structured summary; keep sections concise.
- include mentioned repository state changes if any.)";

// Adding 3 before the integer division rounds up: 5 characters give 8 / 4 = 2 tokens, while an
// empty text gives 0.
uint64_t item_tokens(const HistoryItem& item) { return (utf8::count_chars(item.content) + 3) / 4; }

}  // namespace

uint64_t total_tokens(const std::vector<HistoryItem>& items) {
  uint64_t sum = 0;
  for (const auto& item : items) sum += item_tokens(item);
  return sum;
}

// Adds up tokens from the newest item back until the sum reaches `kept_tokens`, then steps back to
// a user item so that a turn is not split. With sizes 100, 100, 1, 1, 100, 1 and 100 to keep, the
// sum reaches 101 at index 4; if the nearest user item at or before it is at 2, the result is 2.
std::optional<size_t> find_cut_point(const std::vector<HistoryItem>& items, uint64_t kept_tokens) {
  uint64_t sum = 0;
  // The test runs before the decrement, so the unsigned index stops after 0 instead of wrapping,
  // and an empty history skips the loop.
  for (size_t i = items.size(); i-- > 0;) {
    sum += item_tokens(items[i]);
    if (sum < kept_tokens) continue;
    // Move towards older items until a user item begins the kept part; the first item never does.
    for (size_t j = i; j >= 1; --j)
      if (items[j].kind == HistoryItemKind::User) return j;
    return std::nullopt;
  }
  return std::nullopt;
}

std::vector<TranscriptSection> build_transcript(const std::vector<HistoryItem>& items, const TranscriptLimits& limits) {
  std::vector<TranscriptSection> out;
  out.reserve(items.size());
  for (const auto& item : items) {
    // Trimmed before the limits apply, so outer white space doesn't use up a tool text's
    // allowance.
    const std::string_view text = utf8::trim_white_space(item.content);
    TranscriptSection section{.kind = item.kind};
    switch (item.kind) {
      case HistoryItemKind::User:
      case HistoryItemKind::Assistant: section.text = text; break;
      case HistoryItemKind::ToolCall:
        section.name = item.tool_name.value_or("tool");
        section.text = truncate_head_tail(text, limits.tool_call_max_chars, limits.head_share);
        break;
      case HistoryItemKind::ToolResult:
        section.name = item.tool_name.value_or("tool");
        // The user's own answers stay whole.
        section.text = section.name == "ask_user"
                           ? std::string(text)
                           : truncate_head_tail(text, limits.tool_result_max_chars, limits.head_share);
        break;
    }
    out.push_back(std::move(section));
  }
  return out;
}

std::string render_transcript(const std::vector<TranscriptSection>& sections, DimMarkers markers) {
  std::string out;
  for (const auto& s : sections) {
    switch (s.kind) {
      case HistoryItemKind::User: out += "User: " + s.text; break;
      case HistoryItemKind::Assistant: out += "Assistant: " + s.text; break;
      case HistoryItemKind::ToolCall:
      case HistoryItemKind::ToolResult: {
        // One flag decides both markers, so an opening one is closed within the same section,
        // before the blank line.
        const bool dim = markers == DimMarkers::On && !(s.kind == HistoryItemKind::ToolResult && s.name == "ask_user");
        if (dim) out += '\x0E';
        out += fmt::format("{} ({}): {}", s.kind == HistoryItemKind::ToolCall ? "Tool call" : "Tool result", s.name,
                           s.text);
        if (dim) out += '\x0F';
        break;
      }
    }
    out += "\n\n";
  }
  return out;
}

// The limit covers the kept characters only; the marker comes on top. With 5000 characters, limit
// 2000 and share 0.6, the head is 1200, the tail 800 and 3000 are elided.
std::string truncate_head_tail(std::string_view text, size_t limit, double head_share) {
  const size_t n = utf8::count_chars(text);
  if (n <= limit) return std::string(text);
  const double share = std::clamp(head_share, 0.0, 1.0);
  const double scaled = std::floor(share * static_cast<double>(limit));
  // Converting a double too large for size_t is undefined behaviour, so such a value is capped
  // before the cast.
  size_t head = scaled >= static_cast<double>(SIZE_MAX) ? SIZE_MAX : static_cast<size_t>(scaled);
  head = std::min(head, n);
  // For huge limits, rounding in the double can put the head above the limit; the check keeps the
  // unsigned subtraction from wrapping.
  const size_t tail = std::min(limit > head ? limit - head : 0, n - head);
  const size_t elided = n - head - tail;
  std::string out(text.substr(0, utf8::char_offset(text, head)));
  out += fmt::format("[... {} chars elided ...]", elided);
  out += text.substr(utf8::char_offset(text, n - tail));
  return out;
}

// What counts is whether a previous summary is present, not whether it has text: an empty one
// still gets its tags and the update instruction.
std::string build_summary_user_prompt(std::string_view transcript, const std::optional<std::string>& previous_summary) {
  std::string out;
  if (previous_summary) {
    out += "<previous-summary>\n";
    out += utf8::trim_white_space(*previous_summary);
    out += "\n</previous-summary>\n\n";
  }
  out += "<conversation>\n";
  out += utf8::trim_white_space(transcript);
  out += "\n</conversation>\n\n";
  out += previous_summary ? kUpdateInstruction : kFreshInstruction;
  return out;
}

// The notice is added after the cut, so a clamped summary is 18 characters over the cap. Clamping
// it again cuts at the same place and gives the same text.
std::string clamp_summary(std::string_view summary) {
  if (utf8::count_chars(summary) <= kSummaryMaxChars) return std::string(summary);
  std::string out(summary.substr(0, utf8::char_offset(summary, kSummaryMaxChars)));
  out += "\n[summary clamped]";
  return out;
}

}  // namespace lumadrift::agent::compaction
