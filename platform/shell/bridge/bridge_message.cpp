/*
 * Turns the text of one posted message into a BridgeCall, or throws an Error holding the refusal.
 * The outer JSON is parsed first, then the token is compared, then the command and id are checked.
 * The args and options texts are parsed last, so a message with a wrong token never gets that far.
 */
#include "platform/shell/bridge/bridge_message.h"

#include <cctype>

#include <nlohmann/json.hpp>

#include "platform/base/error.h"

namespace lumadrift::shell {
namespace {

using nlohmann::json;

json parse_limited(std::string_view text, const char* what) {
  bool too_deep = false;
  json::parser_callback_t limit = [&](int depth, json::parse_event_t, json&) {
    if (depth > kBridgeJsonDepthLimit) too_deep = true;
    return !too_deep;
  };
  json value = json::parse(text, limit, false);
  // Text dropped by the callback is not a syntax error, so the flag is what marks it as refused.
  // It is tested first: text that is both too deep and malformed gets the depth refusal.
  if (too_deep) throw Error::format("invalid {}: nested deeper than {} levels", what, kBridgeJsonDepthLimit);
  if (value.is_discarded()) throw Error::format("invalid {}: not JSON", what);
  return value;
}

const std::string* text_member(const json& message, const char* key) {
  auto it = message.find(key);
  // A member of another type counts as absent. The pointer leads into `message` and is good only
  // while that lives.
  return it != message.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

bool valid_call_id(const std::string& id) {
  if (id.empty() || id.size() > kBridgeCallIdBytes) return false;
  for (char c : id)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return false;
  return true;
}

}  // namespace

BridgeCall read_bridge_message(std::string_view text, std::string_view token) {
  json message = parse_limited(text, "invoke message");
  if (!message.is_object()) throw Error("invalid invoke message");
  const std::string* sent_token = text_member(message, "token");
  if (!sent_token || token.empty() || *sent_token != token)
    throw Error("the command bridge answers only the program's own page");
  const std::string* command = text_member(message, "cmd");
  const std::string* id = text_member(message, "id");
  if (!command || !id || !valid_call_id(*id)) throw Error("invalid invoke message");
  BridgeCall call;
  call.command = *command;
  call.id = *id;
  const std::string* args = text_member(message, "args");
  // Missing args become an empty object, while the text "null" stays a null value; for options
  // that same text means none.
  call.args = std::make_shared<const json>(args ? parse_limited(*args, "arguments") : json::object());
  if (const std::string* options = text_member(message, "options")) {
    json parsed = parse_limited(*options, "options");
    if (!parsed.is_null()) call.options = std::make_shared<const json>(std::move(parsed));
  }
  auto receiver = message.find("receiver");
  call.receiver = receiver != message.end() && receiver->is_boolean() && receiver->get<bool>();
  return call;
}

}  // namespace lumadrift::shell
