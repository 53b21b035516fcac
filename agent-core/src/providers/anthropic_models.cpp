/*
 * Splits a Claude model id into tokens to find its family and version, then chooses an
 * output-token limit and a thinking setting from them. Both defaults start from the same parser,
 * so an id it cannot read gets the low limit and no thinking. The last function merges the
 * thinking setting into the caller's parameters and never replaces one that is there.
 */
#include "agent-core/src/providers/anthropic_models.h"

#include "platform/base/ascii.h"

#include <string>
#include <vector>

namespace lumadrift::agent {

namespace {

std::optional<ClaudeFamily> family_of(std::string_view token) {
  if (token == "opus") return ClaudeFamily::Opus;
  if (token == "sonnet") return ClaudeFamily::Sonnet;
  if (token == "haiku") return ClaudeFamily::Haiku;
  if (token == "fable") return ClaudeFamily::Fable;
  if (token == "mythos") return ClaudeFamily::Mythos;
  return std::nullopt;
}

// One or two digits, optionally after one "+".
std::optional<uint32_t> small_number(std::string_view token) {
  // The length limit keeps dates such as "20250219" from being taken for a version number.
  if (token.size() > 2) return std::nullopt;
  std::string_view digits = token;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  // An empty token or a lone "+" holds no number.
  if (digits.empty()) return std::nullopt;
  uint32_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  return value;
}

// The major number decides first: 5.0 is at least 4.5 although its minor is lower.
bool at_least(const ClaudeModel& m, uint32_t major, uint32_t minor) {
  return m.major > major || (m.major == major && m.minor >= minor);
}

}  // namespace

std::optional<ClaudeModel> parse_claude_model(std::string_view model_id) {
  const std::string lower = ascii_lower(model_id);
  auto start = lower.rfind("claude");
  if (start == std::string::npos) return std::nullopt;
  // A view into `lower`, as are the tokens cut from it, so none of them may outlive this call.
  std::string_view rest = std::string_view(lower).substr(start);
  // Without this cut "claude-sonnet-4@20250514" would end in the token "4@20250514", too long for
  // a number, and the version would be lost.
  auto end = rest.find_first_of(":@");
  if (end != std::string_view::npos) rest = rest.substr(0, end);

  std::optional<ClaudeFamily> family;
  std::vector<uint32_t> numbers;
  size_t pos = 0;
  // "claude-3-7-sonnet-20250219" gives Sonnet and the numbers 3 and 7; the date is dropped. With a
  // trailing separator pos equals the size, which substr accepts, and the empty token is skipped.
  while (pos <= rest.size()) {
    size_t next = rest.find_first_of("-._", pos);
    std::string_view token = rest.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos);
    if (!token.empty()) {
      if (auto f = family_of(token)) {
        family = f;
      } else if (auto n = small_number(token)) {
        numbers.push_back(*n);
      }
    }
    if (next == std::string_view::npos) break;
    pos = next + 1;
  }
  if (!family || numbers.empty()) return std::nullopt;
  return ClaudeModel{numbers[0], numbers.size() > 1 ? numbers[1] : 0, *family};
}

uint64_t anthropic_default_max_tokens(std::string_view model_id) {
  auto model = parse_claude_model(model_id);
  if (!model) return 8192;
  switch (model->family) {
    case ClaudeFamily::Opus:
      // Opus 3 gets 8192, 4.1 gets 32000, and 4.5 or later gets 64000.
      if (model->major < 4) return 8192;
      return at_least(*model, 4, 5) ? 64000 : 32000;
    case ClaudeFamily::Sonnet: return at_least(*model, 3, 7) ? 64000 : 8192;
    case ClaudeFamily::Haiku: return at_least(*model, 4, 5) ? 64000 : 8192;
    case ClaudeFamily::Fable:
    case ClaudeFamily::Mythos: return 64000;
  }
  return 8192;
}

std::optional<nlohmann::json> anthropic_default_thinking(std::string_view model_id, bool temperature_set) {
  if (temperature_set) return std::nullopt;
  auto model = parse_claude_model(model_id);
  if (!model) return std::nullopt;
  const nlohmann::json short_form = {{"type", "adaptive"}};
  const nlohmann::json full_form = {{"type", "adaptive"}, {"display", "summarized"}};
  switch (model->family) {
    case ClaudeFamily::Opus:
    case ClaudeFamily::Sonnet:
      if (model->major >= 5) return full_form;
      // Past this line the version is 4.6 or a later 4.x. Sonnet takes the short form for all of
      // these, Opus for 4.6 alone.
      if (model->major < 4 || model->minor <= 5) return std::nullopt;
      if (model->family == ClaudeFamily::Sonnet) return short_form;
      return model->minor == 6 ? short_form : full_form;
    case ClaudeFamily::Haiku:
      if (model->major <= 4) return std::nullopt;
      return full_form;
    case ClaudeFamily::Fable:
    case ClaudeFamily::Mythos: return full_form;
  }
  return std::nullopt;
}

std::optional<nlohmann::json> with_anthropic_thinking_default(std::string_view model_id,
                                                              std::optional<double> temperature,
                                                              std::optional<nlohmann::json> params) {
  // A key that is present with null counts as set, so a caller can keep the default out that way.
  if (params && params->is_object() && params->contains("thinking")) return params;
  auto thinking = anthropic_default_thinking(model_id, temperature.has_value());
  if (!thinking) return params;
  if (!params) return nlohmann::json{{"thinking", *thinking}};
  if (params->is_object()) {
    (*params)["thinking"] = *thinking;
    return params;
  }
  return params;
}

}  // namespace lumadrift::agent
