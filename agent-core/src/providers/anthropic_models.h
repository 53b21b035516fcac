#pragma once
// Defaults for Anthropic models, read from the model id: the output-token limit the protocol
// requires and the adaptive thinking setting newer models accept.

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace lumadrift::agent {

enum class ClaudeFamily { Opus, Sonnet, Haiku, Fable, Mythos };

struct ClaudeModel {
  uint32_t major = 0;
  uint32_t minor = 0;
  ClaudeFamily family = ClaudeFamily::Opus;
  bool operator==(const ClaudeModel&) const = default;
};

// Family and version from ids such as "claude-3-7-sonnet-20250219", "claude-opus-4-1",
// "anthropic/claude-3.7-sonnet" or "us.anthropic.claude-sonnet-4-5@20250929"; nullopt when either
// is missing.
std::optional<ClaudeModel> parse_claude_model(std::string_view model_id);

// 8192 for ids that do not parse.
uint64_t anthropic_default_max_tokens(std::string_view model_id);

// {"type":"adaptive"} or {"type":"adaptive","display":"summarized"}; nothing with a temperature set
// or for models without the setting.
std::optional<nlohmann::json> anthropic_default_thinking(std::string_view model_id, bool temperature_set);

// The additional parameters with the model's default thinking added under "thinking", unless they
// already hold one, a temperature is set, the model has no default, or they are not an object.
std::optional<nlohmann::json> with_anthropic_thinking_default(std::string_view model_id,
                                                              std::optional<double> temperature,
                                                              std::optional<nlohmann::json> params);

}  // namespace lumadrift::agent
