/*
 * Turns a server's question into an answer the server may receive. resolve() parses the parameters
 * with to_request, runs the prompter on a blocking task and waits for it up to a limit. An
 * accepted form passes validate_form_content first and scan_answer second, and a problem in either
 * turns the acceptance into a decline. An accepted URL question returns the action alone, without
 * content. The helpers keep no state, so the checks depend only on their arguments.
 */
#include "agent-core/src/mcp/elicitation.h"

#include <cmath>

#include <fmt/format.h>

#include "agent-core/src/mcp/text.h"
#include "agent-core/src/policy/path_policy.h"
#include "platform/base/ascii.h"
#include "platform/base/json_equal.h"
#include "platform/base/utf8.h"
#include "platform/log/logger.h"
#include "platform/mcp/inbound.h"
#include "platform/runtime/runtime.h"

namespace lumadrift::agent::mcp {

using nlohmann::json;

namespace {

json action_only(const char* action) { return json{{"action", action}}; }

bool is_web_url(const std::string& url) {
  return ascii_istarts_with(url, "https://") || ascii_istarts_with(url, "http://");
}

size_t char_count(const std::string& text) { return utf8::count_chars(text); }

// Reads a length limit that may be written as an integer or as a whole float: 3 and 3.0 both give
// 3. A negative, fractional or non-numeric value gives no bound, so the caller skips that check
// rather than refusing the answer.
std::optional<uint64_t> length_bound(const json& definition, const char* key) {
  auto it = definition.find(key);
  if (it == definition.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<uint64_t>();
  if (it->is_number_integer() && it->get<int64_t>() >= 0) return static_cast<uint64_t>(it->get<int64_t>());
  if (it->is_number_float()) {
    double d = it->get<double>();
    if (d >= 0 && std::trunc(d) == d) return static_cast<uint64_t>(d);
  }
  return std::nullopt;
}

bool contains_value(const std::vector<json>& allowed, const json& value) {
  for (const auto& a : allowed)
    if (json_equal_strict(a, value)) return true;
  return false;
}

}  // namespace

const char* proto_field_order_key() { return ::lumadrift::mcp::kFieldOrderKey; }

McpElicitationRequest to_request(const json& params) {
  McpElicitationRequest out;
  out.message = params.value("message", std::string());
  // Every mode other than "url", a missing one included, is handled as a form.
  if (params.value("mode", std::string()) == "url") {
    out.kind = McpElicitationRequest::Kind::Url;
    out.url = params.value("url", std::string());
  } else {
    out.kind = McpElicitationRequest::Kind::Form;
    // A schema that is not an object is kept as null. Validation then knows no properties, so only
    // an empty object can be accepted.
    out.requested_schema = params.contains("requestedSchema") && params["requestedSchema"].is_object()
                               ? params["requestedSchema"]
                               : json();
    const json* properties = out.requested_schema.is_object() && out.requested_schema.contains("properties")
                                 ? &out.requested_schema["properties"]
                                 : nullptr;
    // The order comes from a separate key in params and is filtered against the schema, so a name
    // without a property never reaches field_order.
    if (auto order = params.find(proto_field_order_key()); properties && order != params.end() && order->is_array()) {
      for (const auto& name : *order)
        if (name.is_string() && properties->contains(name.get<std::string>())) out.field_order.push_back(name);
    }
  }
  return out;
}

// Collects the values a definition permits; nullopt means there is no restriction. An "enum" array
// wins over the other forms, and an empty one yields an empty list, which no single value can
// match.
std::optional<std::vector<json>> allowed_values(const json& definition) {
  if (!definition.is_object()) return std::nullopt;
  if (auto e = definition.find("enum"); e != definition.end() && e->is_array()) {
    return std::vector<json>(e->begin(), e->end());
  }
  for (const char* key : {"oneOf", "anyOf"}) {
    auto it = definition.find(key);
    if (it == definition.end() || !it->is_array()) continue;
    std::vector<json> out;
    // Entries without "const" are passed over. If none has one, the next key is tried, so an
    // "anyOf" of plain type descriptions restricts nothing.
    for (const auto& entry : *it)
      if (entry.is_object() && entry.contains("const")) out.push_back(entry["const"]);
    if (!out.empty()) return out;
  }
  return std::nullopt;
}

// Returns the first problem found, or nullopt when the answer fits. Fields are tested in key order
// for definition, type, allowed values and then ranges; missing required fields are looked for
// last.
std::optional<std::string> validate_form_content(const json& schema, const json& content) {
  if (!content.is_object()) return "the answer must be an object";
  const json empty = json::object();
  const json& properties = schema.is_object() && schema.contains("properties") && schema["properties"].is_object()
                               ? schema["properties"]
                               : empty;
  for (auto it = content.begin(); it != content.end(); ++it) {  // keys are held in ascending order
    const std::string& name = it.key();
    const json& value = it.value();
    auto def_it = properties.find(name);
    if (def_it == properties.end()) return fmt::format("'{}' was not requested", name);
    const json& def = *def_it;
    if (!def.is_object()) return fmt::format("'{}' has no usable definition", name);
    // A definition without a type is taken as a string. A type name outside the five below leaves
    // fits false, so the field is refused.
    const std::string type =
        def.contains("type") && def["type"].is_string() ? def["type"].get<std::string>() : "string";
    bool fits = false;
    if (type == "string")
      fits = value.is_string();
    else if (type == "number")
      fits = value.is_number();
    else if (type == "integer")
      fits = value.is_number_integer() ||
             (value.is_number_float() && std::trunc(value.get<double>()) == value.get<double>());
    else if (type == "boolean")
      fits = value.is_boolean();
    else if (type == "array")
      fits = value.is_array();
    if (!fits) return fmt::format("'{}' must be a {}", name, type);
    if (auto allowed = allowed_values(def)) {
      bool ok = true;
      // For a list the definition's own choices apply to each element, not to the list as a whole.
      // An empty list therefore passes here.
      if (value.is_array()) {
        for (const auto& element : value) ok = ok && contains_value(*allowed, element);
      } else {
        ok = contains_value(*allowed, value);
      }
      if (!ok) return fmt::format("'{}' is not one of the allowed values", name);
    }
    if (type == "string") {
      // Length is counted in characters rather than bytes, and both bounds are inclusive: with
      // maxLength 5, a text of 5 passes and one of 6 is too long.
      const size_t n = char_count(value.get<std::string>());
      if (auto min = length_bound(def, "minLength"); min && n < *min) return fmt::format("'{}' is too short", name);
      if (auto max = length_bound(def, "maxLength"); max && n > *max) return fmt::format("'{}' is too long", name);
    } else if (type == "number" || type == "integer") {
      const double v = value.get<double>();
      if (auto m = def.find("minimum"); m != def.end() && m->is_number() && v < m->get<double>())
        return fmt::format("'{}' is below the minimum", name);
      if (auto m = def.find("maximum"); m != def.end() && m->is_number() && v > m->get<double>())
        return fmt::format("'{}' is above the maximum", name);
    } else if (type == "array") {
      // Choices for a multi-select may sit under "items" instead of on the field itself; when both
      // are present, an element must satisfy both.
      if (auto items = def.find("items"); items != def.end() && items->is_object()) {
        if (auto allowed = allowed_values(*items)) {
          for (const auto& element : value)
            if (!contains_value(*allowed, element))
              return fmt::format("'{}' contains a value that is not allowed", name);
        }
      }
    }
  }
  if (schema.is_object() && schema.contains("required") && schema["required"].is_array()) {
    // Presence of the key is enough here, because a null value has already failed the type test
    // above.
    for (const auto& r : schema["required"]) {
      if (r.is_string() && !content.contains(r.get<std::string>()))
        return fmt::format("'{}' is required", r.get<std::string>());
    }
  }
  return std::nullopt;
}

// Walks nested lists and objects depth first and gathers string values. Object keys, numbers and
// booleans are left out.
void collect_strings(const json& value, std::vector<std::string>& out) {
  if (value.is_string()) {
    out.push_back(value.get<std::string>());
  } else if (value.is_array() || value.is_object()) {
    for (const auto& v : value) collect_strings(v, out);
  }
}

// Treats each string in the answer as a possible path and returns the policy's first refusal, so a
// protected path is caught in whichever field it was entered.
std::optional<std::string> scan_answer(const json& content) {
  std::vector<std::string> strings;
  collect_strings(content, strings);
  for (const auto& s : strings)
    if (auto refusal = path_policy::check_blocked_path(s)) return refusal;
  return std::nullopt;
}

json resolve(const std::shared_ptr<McpElicitationPrompter>& prompter, const std::string& server_name,
             const json& params, const runtime::CancellationToken& caller, std::chrono::nanoseconds limit,
             const std::string& conversation_id) {
  if (!prompter) return action_only("decline");
  McpElicitationRequest request = to_request(params);
  request.conversation_id = conversation_id;
  if (request.kind == McpElicitationRequest::Kind::Url && !is_web_url(request.url)) {
    // Only web addresses are offered to the user to open.
    LD_LOG_WARN("MCP elicitation from '{}' asked to open a non-web address; declining", server_name);
    return action_only("decline");
  }
  // The prompt gets a token of its own, so it can be closed when the time limit passes as well as
  // when the caller cancels.
  runtime::CancellationToken prompt_token;
  // The wait for the user is blocking work: it stays off the workers that answer the page.
  auto task = runtime::spawn_blocking(
      [prompter, server_name, request, prompt_token] { return prompter->prompt(server_name, request, prompt_token); });
  std::optional<McpElicitationAnswer> answer;
  try {
    answer = task.join_for(limit, &caller);
  } catch (const std::exception& e) {
    LD_LOG_WARN("MCP elicitation prompt for '{}' failed: {}", server_name, e.what());
    return action_only("decline");
  }
  if (!answer) {
    task.detach();
    // Tells the prompter to give up its question; an answer that arrives after this is ignored.
    prompt_token.cancel();
    LD_LOG_INFO("MCP elicitation from '{}' closed without an answer; declining", server_name);
    return action_only("decline");
  }
  switch (answer->action) {
    case McpElicitationAnswer::Action::Decline: return action_only("decline");
    case McpElicitationAnswer::Action::Cancel: return action_only("cancel");
    case McpElicitationAnswer::Action::Accept: break;
  }
  if (request.kind == McpElicitationRequest::Kind::Url) return action_only("accept");
  // The schema test runs first, so scan_answer sees only an object with requested fields. A null
  // content from an accepting user fails here and is declined.
  auto problem = validate_form_content(request.requested_schema, answer->content);
  if (!problem) problem = scan_answer(answer->content);
  if (problem) {
    LD_LOG_WARN("MCP elicitation answer for '{}' rejected: {}", server_name, *problem);
    return action_only("decline");
  }
  return json{{"action", "accept"}, {"content", answer->content}};
}

}  // namespace lumadrift::agent::mcp
