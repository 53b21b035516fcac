#include "agent-core/src/providers/thinking.h"

#include <array>
#include <memory>
#include <vector>

#include <re2/re2.h>

namespace lumadrift::agent {

namespace {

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
      p.completed.push_back(std::make_unique<RE2>(std::string("(?is)<") + word + ">(.*?)</" + word + ">"));
      p.open.push_back(std::make_unique<RE2>(std::string("(?i)<") + word + ">"));
    }
    return p;
  }();
  return built;
}

// The code point starting at `text[i]` and its length, for the white-space test.
std::pair<char32_t, size_t> decode_at(std::string_view text, size_t i) {
  unsigned char c = static_cast<unsigned char>(text[i]);
  auto cont = [&](size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) & 0x3F : 0; };
  if (c < 0x80) return {c, 1};
  if ((c >> 5) == 0x6 && i + 1 < text.size()) return {static_cast<char32_t>(((c & 0x1F) << 6) | cont(1)), 2};
  if ((c >> 4) == 0xE && i + 2 < text.size()) {
    return {static_cast<char32_t>(((c & 0x0F) << 12) | (cont(1) << 6) | cont(2)), 3};
  }
  if ((c >> 3) == 0x1E && i + 3 < text.size()) {
    return {static_cast<char32_t>(((c & 0x07) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3)), 4};
  }
  return {0xFFFD, 1};
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Start of the last code point that ends at `end`.
size_t last_code_point(std::string_view text, size_t end) {
  size_t i = end - 1;
  while (i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80 && end - i < 4) --i;
  return i;
}

}  // namespace

std::string_view trim_unicode(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    auto [c, len] = decode_at(text, begin);
    if (!is_unicode_space(c)) break;
    begin += len;
  }
  size_t end = text.size();
  while (end > begin) {
    size_t start = last_code_point(text, end);
    auto [c, len] = decode_at(text, start);
    if (start + len != end || !is_unicode_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

ParsedThinking parse_thinking_content(std::string_view text) {
  const TagPatterns& p = patterns();
  std::string content(text);
  std::vector<std::string> parts;

  for (const auto& re : p.completed) {
    std::string kept;
    size_t pos = 0;
    re2::StringPiece groups[2];
    while (pos <= content.size() && re->Match(content, pos, content.size(), RE2::UNANCHORED, groups, 2)) {
      size_t match_start = static_cast<size_t>(groups[0].data() - content.data());
      size_t match_end = match_start + groups[0].size();
      std::string_view inner = trim_unicode(std::string_view(groups[1].data(), groups[1].size()));
      if (!inner.empty()) parts.emplace_back(inner);
      kept.append(content, pos, match_start - pos);
      pos = match_end;
      if (groups[0].empty()) ++pos;  // cannot happen with these patterns; keeps the walk finite
    }
    if (pos < content.size()) kept.append(content, pos, std::string::npos);
    content = std::move(kept);
  }

  bool unclosed = false;
  for (const auto& re : p.open) {
    re2::StringPiece match;
    if (!re->Match(content, 0, content.size(), RE2::UNANCHORED, &match, 1)) continue;
    size_t start = static_cast<size_t>(match.data() - content.data());
    std::string_view tail = trim_unicode(std::string_view(content).substr(start + match.size()));
    if (!tail.empty()) parts.emplace_back(tail);
    content.resize(start);
    unclosed = true;
  }

  ParsedThinking result;
  result.content = std::string(trim_unicode(content));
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
