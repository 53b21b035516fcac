/*
 * Splits a model's text into the visible answer and the reasoning written between tags. Finished
 * blocks are removed first, then any opening tag left over cuts the text short, and the pieces
 * found on the way are joined at the end. Cutting first would swallow the answer that follows a
 * finished block.
 */
#include "agent-core/src/providers/thinking.h"
#include "platform/base/utf8.h"

#include <array>
#include <memory>
#include <vector>

#include <re2/re2.h>

namespace lumadrift::agent {

namespace {

// The order decides the order of the joined texts: a think block comes before a reasoning block
// that stands earlier in the text.
constexpr std::array<const char*, 3> kTagWords = {"think", "thinking", "reasoning"};

struct TagPatterns {
  std::vector<std::unique_ptr<RE2>> completed;
  std::vector<std::unique_ptr<RE2>> open;
};

// Built once, on first use, and shared by every caller.
const TagPatterns& patterns() {
  static const TagPatterns built = [] {
    TagPatterns p;
    for (const char* word : kTagWords) {
      // The s flag lets a block span lines, and the lazy group stops at the first closing tag of
      // the same word.
      p.completed.push_back(std::make_unique<RE2>(std::string("(?is)<") + word + ">(.*?)</" + word + ">"));
      p.open.push_back(std::make_unique<RE2>(std::string("(?i)<") + word + ">"));
    }
    return p;
  }();
  return built;
}

}  // namespace

ParsedThinking parse_thinking_content(std::string_view text) {
  const TagPatterns& p = patterns();
  std::string content(text);
  std::vector<std::string> parts;

  for (const auto& re : p.completed) {
    std::string kept;
    size_t pos = 0;
    re2::StringPiece groups[2];
    while (pos <= content.size() && re->Match(content, pos, content.size(), RE2::UNANCHORED, groups, 2)) {
      // The groups point into content, so content stays untouched during the walk and the
      // remainder collects in kept.
      size_t match_start = static_cast<size_t>(groups[0].data() - content.data());
      size_t match_end = match_start + groups[0].size();
      std::string_view inner = utf8::trim_white_space(std::string_view(groups[1].data(), groups[1].size()));
      if (!inner.empty()) parts.emplace_back(inner);
      kept.append(content, pos, match_start - pos);
      pos = match_end;
      if (groups[0].empty()) ++pos;  // cannot happen with these patterns; keeps the walk finite
    }
    if (pos < content.size()) kept.append(content, pos, std::string::npos);
    content = std::move(kept);
  }

  bool unclosed = false;
  // Each word cuts what the previous one left: "<thinking>x <think>y" first yields "y", then "x",
  // leaving nothing visible.
  for (const auto& re : p.open) {
    re2::StringPiece match;
    if (!re->Match(content, 0, content.size(), RE2::UNANCHORED, &match, 1)) continue;
    size_t start = static_cast<size_t>(match.data() - content.data());
    std::string_view tail = utf8::trim_white_space(std::string_view(content).substr(start + match.size()));
    // The tail is a view into content, so it is copied before the resize.
    if (!tail.empty()) parts.emplace_back(tail);
    content.resize(start);
    unclosed = true;
  }

  ParsedThinking result;
  result.content = std::string(utf8::trim_white_space(content));
  if (!parts.empty()) {
    std::string joined;
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i) joined += "\n\n";
      joined += parts[i];
    }
    result.thinking = std::move(joined);
  }
  result.has_unclosed_tag = unclosed;
  return result;
}

}  // namespace lumadrift::agent
