#include "app/src/models/args.h"

#include <nlohmann/json.hpp>

namespace lumadrift::app::models {

const Json* find_arg(const Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  const auto it = args.find(key);
  if (it == args.end()) return nullptr;
  return &*it;
}

void fail_missing_arg(std::string_view command, std::string_view key) {
  throw Error::format("invalid args `{}` for command `{}`: command {} missing required key {}", key, command, command,
                      key);
}

void fail_invalid_arg(std::string_view command, std::string_view key, const Error& reason) {
  throw Error::format("invalid args `{}` for command `{}`: {}", key, command, reason.message());
}

}  // namespace lumadrift::app::models
