#pragma once
// Shrinking old tool outputs in the history replayed to a model. The planner sees each tool output
// as a `ToolOutputRef` (oldest first) and answers one flag per output: replace it or keep it. Stored
// messages are never changed; only the model input is. Everything here is pure.
//
// Token estimates are one token per four characters (Unicode scalar values), rounded up.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lumadrift::agent::context {

struct ToolOutputRef {
  std::string tool_name;  // empty when the call is not among the replayed ones
  uint64_t tokens = 0;
  bool uneventful = false;
};

struct PrunePolicy {
  std::vector<std::string> protected_tools;  // never pruned (exact names)
  uint64_t protect_recent_tokens = 0;        // the newest outputs up to this running total stay
  uint64_t min_total_savings = 0;            // all-or-nothing threshold of the plan
  uint64_t min_output_tokens = 0;            // smaller outputs are never pruned

  // "skill" and "ask_user"; 40,000, 20,000 and 50 tokens.
  static PrunePolicy defaults();
};

// One flag per output, true = replace by `truncation_notice`. Either every prunable candidate
// outside the protected window is pruned or none is.
std::vector<bool> plan_prune(const std::vector<ToolOutputRef>& outputs, const PrunePolicy& policy);
// One flag per output: uneventful and not among the newest `keep_recent`.
std::vector<bool> plan_elide_uneventful(const std::vector<ToolOutputRef>& outputs, size_t keep_recent);

// True only for a "web_search" output that reports zero results.
bool is_uneventful(std::string_view tool_name, std::string_view output);
// ceil(scalar values / 4); 0 for the empty text.
uint64_t estimate_tokens(std::string_view text);
// "[Output truncated - ~{} tokens]"
std::string truncation_notice(uint64_t tokens);
// White-space runs collapsed to one space (ends dropped); longer than `max_chars` characters: the
// first max_chars - 1 followed by "…" ("…" alone for a budget of 0 or 1).
std::string ellipsize(std::string_view text, size_t max_chars);

}  // namespace lumadrift::agent::context
