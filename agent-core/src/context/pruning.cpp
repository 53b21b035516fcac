#include "agent-core/src/context/pruning.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

#include <fmt/format.h>

namespace lumadrift::agent::context {
namespace {

// The notice that replaces a pruned output costs about this many tokens itself.
constexpr uint64_t kNoticeTokens = 8;

// Unicode scalar values of the text; a broken byte counts as one.
uint64_t count_chars(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  uint64_t n = 0;
  for (int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    ++n;
  }
  return n;
}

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
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  std::string collapsed;
  collapsed.reserve(text.size());
  bool pending_space = false;
  size_t chars = 0;
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    if (c >= 0 && u_isUWhiteSpace(c)) {
      pending_space = !collapsed.empty();
      continue;
    }
    if (pending_space) {
      collapsed.push_back(' ');
      ++chars;
      pending_space = false;
    }
    collapsed.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    ++chars;
  }
  if (chars <= max_chars) return collapsed;
  if (max_chars <= 1) return "…";
  // Keep the first max_chars - 1 characters.
  const auto* c8 = reinterpret_cast<const uint8_t*>(collapsed.data());
  const auto clen = static_cast<int32_t>(collapsed.size());
  int32_t cut = 0;
  for (size_t k = 0; k < max_chars - 1 && cut < clen; ++k) {
    UChar32 c = 0;
    U8_NEXT(c8, cut, clen, c);
  }
  collapsed.resize(static_cast<size_t>(cut));
  collapsed += "…";
  return collapsed;
}

}  // namespace lumadrift::agent::context
