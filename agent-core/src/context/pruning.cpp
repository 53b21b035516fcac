#include "agent-core/src/context/pruning.h"

#include <algorithm>

#include <fmt/format.h>

#include "platform/base/utf8.h"

namespace lumadrift::agent::context {
namespace {

// The notice that replaces a pruned output costs about this many tokens itself.
constexpr uint64_t kNoticeTokens = 8;

// Unicode scalar values of the text; a broken byte counts as one.
uint64_t count_chars(std::string_view text) { return utf8::count_chars(text); }

}  // namespace

PrunePolicy PrunePolicy::defaults() { return PrunePolicy{{"skill", "ask_user"}, 40000, 20000, 50}; }

std::vector<bool> plan_prune(const std::vector<ToolOutputRef>& outputs, const PrunePolicy& policy) {
  const size_t n = outputs.size();
  std::vector<bool> plan(n, false);
  if (n == 0) return plan;
  // The protection window grows from the newest output; the oldest one never counts towards it,
  // so a history whose newer outputs stay under the window prunes nothing.
  uint64_t total = 0;
  size_t first_protected = 0;
  bool reached = false;
  for (size_t i = n - 1; i >= 1; --i) {
    total += outputs[i].tokens;
    if (total >= policy.protect_recent_tokens) {
      first_protected = i;
      reached = true;
      break;
    }
  }
  if (!reached) return plan;
  uint64_t savings = 0;
  std::vector<bool> prunable(first_protected, false);
  for (size_t i = 0; i < first_protected; ++i) {
    const auto& out = outputs[i];
    const bool is_protected = std::find(policy.protected_tools.begin(), policy.protected_tools.end(), out.tool_name) !=
                              policy.protected_tools.end();
    if (out.tokens < policy.min_output_tokens || is_protected) continue;
    prunable[i] = true;
    savings += out.tokens > kNoticeTokens ? out.tokens - kNoticeTokens : 0;
  }
  if (savings < policy.min_total_savings) return plan;
  for (size_t i = 0; i < first_protected; ++i) plan[i] = prunable[i];
  return plan;
}

std::vector<bool> plan_elide_uneventful(const std::vector<ToolOutputRef>& outputs, size_t keep_recent) {
  const size_t n = outputs.size();
  const size_t limit = keep_recent >= n ? 0 : n - keep_recent;
  std::vector<bool> plan(n, false);
  for (size_t i = 0; i < limit; ++i) plan[i] = outputs[i].uneventful;
  return plan;
}

bool is_uneventful(std::string_view tool_name, std::string_view output) {
  return tool_name == "web_search" && output.find("**Results Found:** 0") != std::string_view::npos;
}

uint64_t estimate_tokens(std::string_view text) { return (count_chars(text) + 3) / 4; }

std::string truncation_notice(uint64_t tokens) { return fmt::format("[Output truncated - ~{} tokens]", tokens); }

std::string ellipsize(std::string_view text, size_t max_chars) {
  std::string collapsed;
  collapsed.reserve(text.size());
  bool pending_space = false;
  size_t chars = 0;
  for (size_t i = 0; i < text.size();) {
    const size_t start = i;
    if (utf8::is_white_space(utf8::decode(text, i))) {
      pending_space = !collapsed.empty();
      continue;
    }
    if (pending_space) {
      collapsed.push_back(' ');
      ++chars;
      pending_space = false;
    }
    collapsed.append(text.substr(start, i - start));
    ++chars;
  }
  if (chars <= max_chars) return collapsed;
  if (max_chars <= 1) return "…";
  // Keep the first max_chars - 1 characters.
  collapsed.resize(utf8::char_offset(collapsed, max_chars - 1));
  collapsed += "…";
  return collapsed;
}

}  // namespace lumadrift::agent::context
