#pragma once
// The schema version a database declares for sync: the meta key "schema_version". Nothing in the
// program writes that key, so a database without it counts as version 7.

#include <cstdint>
#include <optional>
#include <string_view>

namespace lumadrift::sqlite {
class Connection;
}

namespace lumadrift::agent {

// A signed decimal: an optional "+" or "-", then one or more digits, in range; nullopt otherwise.
std::optional<int64_t> parse_signed_decimal(std::string_view text);

// The meta value "schema_version" as a signed decimal; nullopt when absent or not such a number.
// Database errors (no meta table) are thrown.
std::optional<int64_t> read_schema_version(sqlite::Connection& conn);

// The version written into artifact headers: read_schema_version with negatives raised to 0, or 7
// when the key is absent or unreadable.
uint64_t canonical_schema_version(sqlite::Connection& conn);

}  // namespace lumadrift::agent
