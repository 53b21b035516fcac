/*
 * Turns conversation entries into numbered one-line strings for the judge. The walk in assemble
 * prices each finished line, newest first, then restores the original order and counts what it
 * left out. Rendering only joins those lines under a truncation notice.
 */
#include "agent-core/src/judgment/transcript.h"

#include <algorithm>

#include <fmt/format.h>

#include "agent-core/src/permission/evidence.h"
#include "platform/base/json.h"
#include "platform/base/utf8.h"

namespace lumadrift::agent::judgment {
namespace {

// The last `n` characters.
std::string_view last_chars(std::string_view text, size_t n) {
  const size_t count = utf8::count_chars(text);
  return count <= n ? text : text.substr(utf8::char_offset(text, count - n));
}

std::string json_literal(std::string_view text) {
  // Quoting escapes line breaks, so an entry stays on one line; the replace handler substitutes
  // invalid UTF-8, where the default would throw.
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string line_for(const TranscriptEntry& entry, size_t n) {
  std::string line;
  if (entry.kind == TranscriptEntry::Kind::User) {
    std::string text = entry.text;
    size_t count = utf8::count_chars(text);
    // 8,003 characters become "[3 earlier chars cut]…" and the last 8,000.
    if (count > kUserTextKept)
      text = fmt::format("[{} earlier chars cut]…{}", count - kUserTextKept, last_chars(entry.text, kUserTextKept));
    line = fmt::format("[{}] user: {}", n, json_literal(text));
  } else {
    nlohmann::json fields = nlohmann::json::object();
    for (const auto& [key, value] : action_fields(entry.tool, entry.input)) fields[key] = value;
    line = fmt::format(R"([{}] tool-input: {{"tool":{},"input":{}}})", n, json_literal(entry.tool),
                       to_compact_json(fields));
  }
  return escape_angles(line);
}

}  // namespace

AssembledTranscript assemble(const std::vector<TranscriptEntry>& entries, size_t user_turn_limit, size_t token_budget) {
  AssembledTranscript out;
  size_t limit = std::max<size_t>(user_turn_limit, 1);
  size_t cost = 0;
  size_t user_turns = 0;
  for (size_t i = entries.size(); i > 0; --i) {
    const auto& entry = entries[i - 1];
    // Numbers are positions in the full list: with 9 of 12 entries omitted, lines run from [10] to
    // [12].
    std::string line = line_for(entry, i);
    // Four characters count as one token, rounded up: 9 cost 3.
    size_t line_cost = (utf8::count_chars(line) + 3) / 4;
    if (!out.lines.empty() && cost + line_cost > token_budget) break;
    out.lines.push_back(std::move(line));
    cost += line_cost;
    // The user entry that reaches the limit is kept, being pushed before it is counted.
    if (entry.kind == TranscriptEntry::Kind::User && ++user_turns >= limit) break;
  }
  std::reverse(out.lines.begin(), out.lines.end());
  out.omitted = entries.size() - out.lines.size();
  return out;
}

std::string AssembledTranscript::render() const {
  std::string out;
  if (omitted > 0) out = fmt::format("[transcript truncated: {} earlier entries omitted]", omitted);
  for (const auto& line : lines) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

}  // namespace lumadrift::agent::judgment
