#pragma once
// A normalised text description of a database's schema, for comparing files (tests, diagnostics).

#include <string>

#include "platform/sqlite/forward.h"

namespace lumadrift::app {

enum class SchemaDumpMode {
  // Everything, including each object's CREATE text (white space collapsed) and column order.
  Exact,
  // Column sets (sorted by name), constraints, foreign keys and indexes without the CREATE text:
  // equal for a new file and an upgraded one whose added columns stand elsewhere.
  Shape,
};

std::string dump_schema(sqlite::Connection& db, SchemaDumpMode mode = SchemaDumpMode::Exact);

}  // namespace lumadrift::app
