#pragma once
// Reading command arguments: the user interface calls a command with one JSON object of arguments;
// each argument is read by its key with the codec of its type (records in their object or array
// form, text, integers, booleans, lists, optional values).
//
// Failures reject the command with "invalid args `{key}` for command `{command}`: {reason}", the
// reason being the reader's text, or "command {command} missing required key {key}" when the key is
// absent.

#include <optional>
#include <string>
#include <string_view>

#include "app/src/models/record.h"

namespace lumadrift::app::models {

// The member `key` of the argument object, or nullptr when it is missing (or `args` is no object).
const Json* find_arg(const Json& args, std::string_view key);

[[noreturn]] void fail_missing_arg(std::string_view command, std::string_view key);
[[noreturn]] void fail_invalid_arg(std::string_view command, std::string_view key, const Error& reason);

// A required argument. For T = std::optional<U> a missing key or null gives nullopt.
template <typename T>
T read_arg(const Json& args, std::string_view command, std::string_view key) {
  const Json* value = find_arg(args, key);
  if (value == nullptr) {
    if constexpr (IsStdOptional<T>::value) {
      return std::nullopt;
    } else {
      fail_missing_arg(command, key);
    }
  }
  try {
    return read_json_value<T>(*value);
  } catch (const RecordError& e) {
    fail_invalid_arg(command, key, e);
  }
}

// The whole argument object as record R, whose field names are the argument keys: each field is
// read as `read_arg` reads it (an optional member may be missing or null), with the same errors, in
// the order of the field table.
void read_args_record(const RecordSchema& schema, void* out, const Json& args, std::string_view command);
template <Record R>
R read_args(const Json& args, std::string_view command) {
  R out{};
  read_args_record(schema_of<R>(), &out, args, command);
  return out;
}

// An optional argument: missing or null gives nullopt.
template <typename T>
std::optional<T> read_optional_arg(const Json& args, std::string_view command, std::string_view key) {
  return read_arg<std::optional<T>>(args, command, key);
}

}  // namespace lumadrift::app::models
