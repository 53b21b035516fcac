#pragma once
// A server's question to the user ("elicitation/create"): asked through the application's prompter
// within a time limit, and an accepted form answer is tested against the server's own schema and
// against the protected-path policy before it goes back.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/runtime/cancellation.h"

namespace lumadrift::agent::mcp {

// NOLINTNEXTLINE(bugprone-exception-escape): the check misreads nlohmann::json's noexcept move constructor.
struct McpElicitationRequest {
  enum class Kind { Form, Url };
  Kind kind = Kind::Form;
  std::string message;
  nlohmann::json requested_schema;  // form: an object with "properties" and maybe "required"
  std::string url;                  // url
  // The form's fields in the order the server wrote them (the schema object itself keeps its keys
  // sorted); empty when the order is not known.
  std::vector<std::string> field_order;
  std::string conversation_id;  // the conversation the asking connection serves, if any
};

struct McpElicitationAnswer {
  enum class Action { Accept, Decline, Cancel };
  Action action = Action::Decline;
  nlohmann::json content;  // accept: what the user's side gave (null when nothing)
};

// Asks the user; implemented by the application's elicitation broker. `prompt` blocks until the
// answer, and must return (with decline) soon after `token` is cancelled. Callable from any thread.
class McpElicitationPrompter {
 public:
  virtual ~McpElicitationPrompter() = default;
  virtual McpElicitationAnswer prompt(const std::string& server_name, const McpElicitationRequest& request,
                                      const runtime::CancellationToken& token) = 0;
};

inline constexpr std::chrono::seconds kElicitationLimit{120};

// The elicitation result ({"action", "content"?}) for the server; never fails.
nlohmann::json resolve(const std::shared_ptr<McpElicitationPrompter>& prompter, const std::string& server_name,
                       const nlohmann::json& params, const runtime::CancellationToken& caller,
                       std::chrono::nanoseconds limit = kElicitationLimit, const std::string& conversation_id = {});

McpElicitationRequest to_request(const nlohmann::json& params);
std::optional<std::string> validate_form_content(const nlohmann::json& schema, const nlohmann::json& content);
std::optional<std::vector<nlohmann::json>> allowed_values(const nlohmann::json& definition);
void collect_strings(const nlohmann::json& value, std::vector<std::string>& out);
std::optional<std::string> scan_answer(const nlohmann::json& content);

}  // namespace lumadrift::agent::mcp
