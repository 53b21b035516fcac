#pragma once
// The ready-made role prompts a fresh installation offers in its prompt list. The seeding pass
// creates them in this order as system prompts, each under the deterministic id of its name, so
// devices that seed independently hold the same rows.

#include <array>
#include <string>
#include <string_view>

namespace lumadrift::app {

struct DefaultPrompt {
  std::string_view name;
  std::string_view category;
  std::string_view description;
  std::string_view content;
};

extern const std::array<DefaultPrompt, 17> kDefaultPrompts;

// "lumadrift.prompt.{name}" under the program's namespace, the name taken exactly as written.
std::string default_prompt_id(std::string_view name);

}  // namespace lumadrift::app
