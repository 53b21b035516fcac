#pragma once
// One request to a completion model and what comes back from it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/llm/message.h"

namespace lumadrift::llm {

struct ToolDefinition {
  std::string name;
  std::string description;
  Json parameters = Json::object();  // JSON schema of the arguments
};

struct CompletionRequest {
  std::optional<std::string> preamble;  // system prompt
  std::vector<Message> history;         // oldest first; the message to answer is the last one
  std::vector<ToolDefinition> tools;
  std::optional<double> temperature;
  std::optional<uint64_t> max_tokens;
  std::optional<Json> additional_params;  // merged into the top level of the provider's body
};

struct Usage {
  uint64_t input_tokens = 0;
  uint64_t output_tokens = 0;
  uint64_t total_tokens = 0;
  uint64_t cached_input_tokens = 0;
  Usage& operator+=(const Usage& other);
};

// Finish reasons are normalised: "stop", "length" (the output token limit), "tool_calls",
// "content_filter", or the provider's own word in lower case for anything else.
// NOLINTNEXTLINE(bugprone-exception-escape): the check misreads nlohmann::json's noexcept move constructor.
struct CompletionResponse {
  std::vector<AssistantContent> content;
  Usage usage;
  std::string finish_reason;
  Json raw;  // the provider's final response (one-shot body, or the last stream event that held it)
};

}  // namespace lumadrift::llm
