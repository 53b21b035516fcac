/*
 * Reads a database's declared schema version from its meta table and parses it strictly as a
 * signed 64-bit number. read_schema_version keeps "absent or malformed" apart from database
 * errors, while canonical_schema_version folds both into a default and always yields a number.
 */
#include "agent-core/src/sync/schema_version.h"

#include <charconv>
#include <string>

#include "platform/sqlite/connection.h"

namespace lumadrift::agent {

std::optional<int64_t> parse_signed_decimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Parse the magnitude as unsigned so that the most negative value is in range.
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (negative) {
    // The negative range reaches one further: "-9223372036854775808" has a magnitude of INT64_MAX
    // + 1, which cannot be cast to int64_t and negated, so it is returned as INT64_MIN directly.
    if (magnitude > static_cast<uint64_t>(INT64_MAX) + 1) return std::nullopt;
    return magnitude == static_cast<uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(magnitude);
  }
  if (magnitude > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<int64_t>(magnitude);
}

std::optional<int64_t> read_schema_version(sqlite::Connection& conn) {
  auto st = conn.prepare("SELECT value FROM meta WHERE key = ?1");
  st.bind(1, "schema_version");
  if (!st.step()) return std::nullopt;
  auto value = st.get<std::optional<std::string>>(0);
  if (!value) return std::nullopt;
  return parse_signed_decimal(*value);
}

uint64_t canonical_schema_version(sqlite::Connection& conn) {
  try {
    // A stored "-3" gives 0 and "12" gives 12, while "abc" parses to nothing and falls through to
    // 7.
    if (auto v = read_schema_version(conn)) return *v < 0 ? 0 : static_cast<uint64_t>(*v);
  } catch (const std::exception&) {
    // An unreadable meta table reads as a database without the key.
  }
  return 7;
}

}  // namespace lumadrift::agent
