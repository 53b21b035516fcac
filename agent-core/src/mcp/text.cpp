/*
 * Provides text helpers that answer malformed server data with replaced or empty output instead of
 * an exception.
 */
#include "agent-core/src/mcp/text.h"
#include "platform/base/utf8.h"

namespace lumadrift::agent::mcp {

using nlohmann::json;

std::string_view utf8_prefix(std::string_view text, size_t max_bytes) { return utf8::byte_prefix(text, max_bytes); }

// With the replace handler invalid UTF-8 becomes U+FFFD; the default handler would throw.
std::string pretty_json(const json& value) { return value.dump(2, ' ', false, json::error_handler_t::replace); }

std::string escape_attribute(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      // Line breaks are written as character references because XML parsers turn literal ones in
      // attribute values into spaces.
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string text_member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace lumadrift::agent::mcp
