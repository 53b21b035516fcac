#pragma once
// The JSON schema of a tool's arguments, generated from the field table its calls are read with, so
// the model is told exactly the fields the reader takes: for each field its key, its type (the
// member's, or the one its FieldDoc names), its description, the values it takes, the bounds on
// its length and, for a list, its element's schema; "required" lists the fields the reader insists
// on (and those a FieldDoc marks required).

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent-core/src/tools/tool_args.h"

namespace lumadrift::agent::tools {

// A description that depends on the tool's setup (the folder a search starts from), by field key.
using DescriptionOverride = std::pair<std::string_view, std::string>;

// {"type": "object", "properties": {...}, "required": [...]} of the record's fields.
nlohmann::json tool_parameters(const records::RecordSchema& schema,
                               const std::vector<DescriptionOverride>& descriptions = {});

}  // namespace lumadrift::agent::tools
