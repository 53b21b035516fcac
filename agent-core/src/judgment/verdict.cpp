#include "agent-core/src/judgment/verdict.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent-core/src/thinking.h"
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

// The keys of a verdict; an object with any other key is something else (a quoted command, the
// evidence) and never the verdict.
bool verdict_shaped(const json& object) {
  static constexpr std::string_view keys[] = {"outcome", "risk_level", "user_authorization", "rationale"};
  if (!object.is_object() || !object.contains("outcome")) return false;
  for (const auto& [key, value] : object.items())
    if (std::find(std::begin(keys), std::end(keys), key) == std::end(keys)) return false;
  return true;
}

struct Candidates {
  std::vector<json> verdicts;
  bool any_object = false;
};

// Every object of the reply, at any depth: a reply that quotes an object before its verdict, or
// holds two verdicts, must not be read by where things stand.
Candidates candidates(std::string_view text) {
  Candidates out;
  auto whole = json::parse(trim(text), nullptr, false);
  if (!whole.is_discarded() && whole.is_object()) {
    out.any_object = true;
    if (verdict_shaped(whole)) out.verdicts.push_back(std::move(whole));
    // Its inner objects are values of its keys; a verdict's own values are never objects.
    return out;
  }
  for (size_t start = text.find('{'); start != std::string_view::npos; start = text.find('{', start + 1)) {
    auto end = matching_brace(text, start);
    if (!end) continue;
    auto candidate = json::parse(text.substr(start, *end - start + 1), nullptr, false);
    if (candidate.is_discarded() || !candidate.is_object()) continue;
    out.any_object = true;
    if (verdict_shaped(candidate)) out.verdicts.push_back(std::move(candidate));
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
  if (found.verdicts.size() > 1) return ParseError::Ambiguous;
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
