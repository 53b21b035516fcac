#pragma once
// Rows every installation holds, put in place by the opening of the database: the three system
// parameter presets and the ten built-in agent tools.

#include <array>
#include <string_view>

#include "app/src/db/database.h"

namespace lumadrift::app {

struct BuiltinToolRow {
  std::string_view id;
  std::string_view name;
  std::string_view description;
};

// The built-in agent tools in their fixed order; any other id on a row of type "builtin" is stale.
extern const std::array<BuiltinToolRow, 10> kBuiltinTools;

bool is_builtin_tool_id(std::string_view id);

struct SystemPresetRow {
  std::string_view system_name;  // the dotted name of its system_uuid
  std::string_view name;
  std::string_view description;
  double temperature;
  int32_t max_tokens;
  double top_p;
  double frequency_penalty;
  double presence_penalty;
  bool is_default;
};

extern const std::array<SystemPresetRow, 3> kSystemPresets;

}  // namespace lumadrift::app

namespace lumadrift::app::db {

// The three system presets, written only when no live preset exists.
void ensure_default_presets(const Database& db);

// The ten built-in tool rows; retires stale built-in rows and links new tools to assistants that
// already use built-in tools.
void ensure_builtin_tools(const Database& db);

}  // namespace lumadrift::app::db
