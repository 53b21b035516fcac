/*
 * Looks up command arguments by key and turns lookup and decoding failures into errors that name
 * the command and the key.
 */
#include "app/src/models/args.h"

#include <nlohmann/json.hpp>

namespace lumadrift::app::models {

const Json* find_arg(const Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  const auto it = args.find(key);
  if (it == args.end()) return nullptr;
  // Points into `args`, so it is valid only while that object lives unchanged.
  return &*it;
}

void fail_missing_arg(std::string_view command, std::string_view key) {
  throw Error::format("invalid args `{}` for command `{}`: command {} missing required key {}", key, command, command,
                      key);
}

void fail_invalid_arg(std::string_view command, std::string_view key, const Error& reason) {
  throw Error::format("invalid args `{}` for command `{}`: {}", key, command, reason.message());
}

void read_args_record(const RecordSchema& schema, void* out, const Json& args, std::string_view command) {
  for (const FieldDef& f : schema.fields) {
    const Json* value = find_arg(args, f.name);
    if (value == nullptr) {
      // The field keeps the value `out` already holds, which read_args sets by value-initialising
      // the record.
      if (f.optional || (f.flags & kDefault) != 0) continue;
      fail_missing_arg(command, f.name);
    }
    try {
      f.read(out, node_from_json(*value));
    } catch (const RecordError& e) {
      fail_invalid_arg(command, f.name, e);
    }
  }
}

}  // namespace lumadrift::app::models
