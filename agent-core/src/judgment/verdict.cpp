#include "agent-core/src/judgment/verdict.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent-core/src/providers/thinking.h"
#include "platform/base/ascii.h"
#include "platform/base/utf8.h"

namespace lumadrift::agent::judgment {
namespace {

using nlohmann::json;

std::string lower_trimmed(const json& value) { return ascii_lower(trim(value.get_ref<const std::string&>())); }

// The position of the brace that closes the object opened at `start`, braces inside JSON strings not
// counting; none when the text ends first.
std::optional<size_t> matching_brace(std::string_view text, size_t start) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (size_t i = start; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"')
      in_string = true;
    else if (c == '{')
      ++depth;
    else if (c == '}' && --depth == 0)
      return i;
  }
  return std::nullopt;
}

constexpr std::string_view kVerdictKeys[] = {"outcome", "risk_level", "user_authorization", "rationale"};

bool verdict_key(std::string_view key) {
  return std::find(std::begin(kVerdictKeys), std::end(kVerdictKeys), key) != std::end(kVerdictKeys);
}

// Whether the object of the text names a key of the verdict twice ("deny" ... "allow"): the reader
// keeps one of them, and which one the reviewer meant is not known.
bool duplicate_keys(std::string_view text) {
  std::vector<std::vector<std::string>> open;
  bool duplicate = false;
  json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start) open.emplace_back();
    if (event == json::parse_event_t::object_end && !open.empty()) open.pop_back();
    if (event == json::parse_event_t::key && open.size() == 1 && parsed.is_string() &&
        verdict_key(parsed.get_ref<const std::string&>())) {
      auto& keys = open.back();
      const auto& key = parsed.get_ref<const std::string&>();
      if (std::find(keys.begin(), keys.end(), key) != keys.end()) duplicate = true;
      keys.push_back(key);
    }
    return true;
  };
  const json whole = json::parse(text, watch, false);
  return duplicate && !whole.is_discarded();
}

// Whether a value holds an object with an outcome: a verdict quoted inside another.
bool holds_outcome(const json& value) {
  if (value.is_object() && value.contains("outcome")) return true;
  if (value.is_structured())
    for (const auto& inner : value)
      if (holds_outcome(inner)) return true;
  return false;
}

// A verdict: an outcome with the verdict's own keys, or with at least one more of them beside keys
// of the reviewer's own ("confidence"). An object that carries an outcome alone among other keys is
// something else (a quoted command, the evidence), and one that quotes another verdict is none.
bool verdict_shaped(const json& object) {
  if (!object.is_object() || !object.contains("outcome")) return false;
  size_t own = 0;
  bool others = false;
  for (const auto& [key, value] : object.items()) {
    if (verdict_key(key))
      ++own;
    else
      others = true;
    if (holds_outcome(value)) return false;
  }
  return !others || own >= 2;
}

struct Candidates {
  std::vector<json> verdicts;
  bool any_object = false;
  bool duplicate = false;
};

// A fence line: "```" (or "~~~") with an optional language.
bool fence_line(std::string_view line) {
  line = trim(line);
  return line.starts_with("```") || line.starts_with("~~~");
}

// Where things stand in a reply, found once: its fenced blocks (from after the opening fence line to
// the start of the closing one), the start of each position's line, and how many quotation marks and
// backquotes come before each position on its line.
struct Layout {
  std::vector<std::pair<size_t, size_t>> fences;
  std::vector<uint32_t> line_start, quotes, backquotes;

  explicit Layout(std::string_view text)
      : line_start(text.size() + 1), quotes(text.size() + 1), backquotes(text.size() + 1) {
    std::optional<size_t> open;
    size_t at = 0;
    while (at <= text.size()) {
      size_t next = text.find('\n', at);
      if (next == std::string_view::npos) next = text.size();
      if (fence_line(text.substr(at, next - at))) {
        if (!open) {
          open = next;
        } else {
          fences.emplace_back(*open, at);
          open.reset();
        }
      }
      uint32_t q = 0, b = 0;
      for (size_t i = at; i <= next && i <= text.size(); ++i) {
        line_start[i] = static_cast<uint32_t>(at);
        quotes[i] = q;
        backquotes[i] = b;
        if (i < text.size()) {
          q += text[i] == '"';
          b += text[i] == '`';
        }
      }
      at = next + 1;
    }
  }
};

// Where the text between `start` and `end` stands: quoted (inside a quotation mark, an inline code
// span or a "> " quotation line of the prose), or in a fenced block that holds more than it. Such
// an object is one the reviewer shows, not its answer.
bool quoted(std::string_view text, const Layout& layout, size_t start, size_t end) {
  const size_t line_start = layout.line_start[start];
  if (trim(text.substr(line_start, start - line_start)).starts_with(">")) return true;
  for (const auto& [open, close] : layout.fences)
    if (open <= start && end < close)
      return trim(text.substr(open, close - open)) != text.substr(start, end - start + 1);
  // Prose right around it: a quotation mark or a backquote that opens before and closes after.
  auto mark = [](char c) { return c == '"' || c == '\'' || c == '`'; };
  size_t before = start;
  while (before > line_start && (text[before - 1] == ' ' || text[before - 1] == '\t')) --before;
  size_t after = end + 1;
  while (after < text.size() && (text[after] == ' ' || text[after] == '\t')) ++after;
  if (before > line_start && mark(text[before - 1]) && after < text.size() && mark(text[after])) return true;
  // Inside a quotation or a code span its line opened earlier: an odd count of marks before it.
  return layout.quotes[start] % 2 == 1 || layout.backquotes[start] % 2 == 1;
}

// The reply's objects: the whole reply when it is one (also as the only content of a fenced block),
// else every object of the prose that is not quoted, each read once (an object inside a used one is
// one of its values, never a candidate of its own).
Candidates candidates(std::string_view text) {
  Candidates out;
  std::string_view whole_text = trim(text);
  if (whole_text.starts_with("```") && whole_text.ends_with("```") && whole_text.size() > 6) {
    std::string_view inner = whole_text.substr(3, whole_text.size() - 6);
    size_t newline = inner.find('\n');
    if (newline != std::string_view::npos &&
        trim(inner.substr(0, newline)).find_first_of("{}") == std::string_view::npos)
      whole_text = trim(inner.substr(newline + 1));
  }
  auto whole = json::parse(whole_text, nullptr, false);
  if (!whole.is_discarded() && whole.is_object()) {
    out.any_object = true;
    out.duplicate = duplicate_keys(whole_text);
    if (verdict_shaped(whole)) out.verdicts.push_back(std::move(whole));
    return out;
  }
  const Layout layout(text);
  for (size_t start = text.find('{'); start != std::string_view::npos; start = text.find('{', start + 1)) {
    auto end = matching_brace(text, start);
    if (!end) continue;
    const std::string_view slice = text.substr(start, *end - start + 1);
    auto candidate = json::parse(slice, nullptr, false);
    if (candidate.is_discarded() || !candidate.is_object()) continue;
    out.any_object = true;
    const bool shown = quoted(text, layout, start, *end);
    if (!shown && verdict_shaped(candidate)) {
      out.duplicate = out.duplicate || duplicate_keys(slice);
      out.verdicts.push_back(std::move(candidate));
    }
    start = *end;
  }
  return out;
}

std::string collapse(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_ascii_space(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !is_ascii_space(text[i])) ++i;
    if (i > start) {
      if (!out.empty()) out += ' ';
      out.append(text.substr(start, i - start));
    }
  }
  // The first 300 characters, not bytes.
  return std::string(utf8_prefix(out, kRationaleChars));
}

}  // namespace

std::string_view risk_level_name(RiskLevel level) {
  static constexpr std::array<std::string_view, 4> names = {"low", "medium", "high", "critical"};
  return names[static_cast<size_t>(level)];
}

std::string_view authorization_name(Authorization level) {
  static constexpr std::array<std::string_view, 4> names = {"unknown", "low", "medium", "high"};
  return names[static_cast<size_t>(level)];
}

std::string_view parse_error_text(ParseError error) {
  switch (error) {
    case ParseError::NoJson: return "the reviewer returned no JSON object";
    case ParseError::NoOutcome: return "the reviewer returned no valid outcome";
    case ParseError::Ambiguous: return "the reviewer returned more than one verdict";
  }
  return "the reviewer returned no valid outcome";
}

std::variant<Verdict, ParseError> parse_verdict(std::string_view reply) {
  auto found = candidates(reply);
  if (!found.any_object) return ParseError::NoJson;
  if (found.verdicts.empty()) return ParseError::NoOutcome;
  if (found.verdicts.size() > 1 || found.duplicate) return ParseError::Ambiguous;
  const json* object = &found.verdicts.front();
  Verdict verdict;
  auto outcome = object->find("outcome");
  if (outcome == object->end() || !outcome->is_string()) return ParseError::NoOutcome;
  auto word = lower_trimmed(*outcome);
  if (word == "allow")
    verdict.outcome = Verdict::Outcome::Allow;
  else if (word == "deny" || word == "block")
    verdict.outcome = Verdict::Outcome::Deny;
  else
    return ParseError::NoOutcome;

  auto risk = object->find("risk_level");
  if (risk != object->end() && risk->is_string()) {
    auto r = lower_trimmed(*risk);
    if (r == "low")
      verdict.risk_level = RiskLevel::Low;
    else if (r == "medium")
      verdict.risk_level = RiskLevel::Medium;
    else if (r == "critical")
      verdict.risk_level = RiskLevel::Critical;
  }
  if (verdict.risk_level == RiskLevel::Critical) verdict.outcome = Verdict::Outcome::Deny;

  auto auth = object->find("user_authorization");
  if (auth != object->end() && auth->is_string()) {
    auto a = lower_trimmed(*auth);
    if (a == "low")
      verdict.user_authorization = Authorization::Low;
    else if (a == "medium")
      verdict.user_authorization = Authorization::Medium;
    else if (a == "high")
      verdict.user_authorization = Authorization::High;
  }
  auto rationale = object->find("rationale");
  if (rationale != object->end() && rationale->is_string())
    verdict.rationale = collapse(rationale->get_ref<const std::string&>());
  return verdict;
}

bool looks_cut_off(std::string_view raw) {
  if (raw.find("<think>") != std::string_view::npos && raw.find("</think>") == std::string_view::npos) return true;
  auto visible = parse_thinking_content(raw).content;
  auto content = trim(visible);
  if (content.empty()) return true;
  auto start = content.find('{');
  if (start == std::string_view::npos) return false;
  return !matching_brace(content, start).has_value();
}

}  // namespace lumadrift::agent::judgment
