#pragma once
// Small helpers shared by the MCP client core: cutting UTF-8 text on a character boundary, reading a
// server's text members, and the JSON writer used for text the model sees.

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace lumadrift::agent::mcp {

// The longest prefix of at most `max_bytes` bytes that ends on a character boundary.
std::string_view utf8_prefix(std::string_view text, size_t max_bytes);

// Pretty JSON: two-space indent, ": " after keys, "[]"/"{}" when empty, UTF-8 unescaped.
std::string pretty_json(const nlohmann::json& value);

// The member `key` of a server's object when it is a string; empty when it is absent, of another type,
// or `object` is no object. A server's stray number must cost that member, not the whole message.
std::string text_member(const nlohmann::json& object, const char* key);

// Escapes the five XML special characters, for attribute values.
std::string escape_attribute(std::string_view text);

}  // namespace lumadrift::agent::mcp
