#pragma once
// Checks what string_rows_read makes of a text against the text's JSON parse, with the rows built as
// the page builds them: every member assigned in turn, so a later member of the same name replaces
// the value where the first one stands.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/shell/bridge/web_extension/string_rows.h"

namespace lumadrift::shell::testing {

using Row = std::vector<std::pair<std::string, std::string>>;

inline void assign(Row& row, std::string name, std::string value) {
  for (auto& member : row) {
    if (member.first == name) {
      member.second = std::move(value);
      return;
    }
  }
  row.emplace_back(std::move(name), std::move(value));
}

// The rows the page builds from `rows` (each value `length` UTF-16 code units of the values' text),
// nullopt when the parts do not add up.
inline std::optional<std::vector<Row>> built_rows(const StringRows& rows) {
  const std::string_view values(rows.values, rows.values_size);
  size_t at = 0, j = 1;
  const auto entry = [&]() -> std::optional<int32_t> {
    if (j >= rows.table_size) return std::nullopt;
    return rows.table[j++];
  };
  // `units` code units of the values' text from `at` on.
  const auto take = [&](int64_t units) -> std::optional<std::string> {
    const size_t begin = at;
    while (units > 0) {
      if (at >= values.size()) return std::nullopt;
      const auto lead = static_cast<unsigned char>(values[at]);
      const size_t bytes = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      units -= bytes == 4 ? 2 : 1;
      at += bytes;
    }
    if (units < 0 || at > values.size()) return std::nullopt;  // half a surrogate pair
    return std::string(values.substr(begin, at - begin));
  };
  if (rows.table_size == 0 || rows.table[0] < 0) return std::nullopt;
  std::vector<Row> out;
  for (int32_t i = 0; i < rows.table[0]; ++i) {
    const auto members = entry();
    if (!members) return std::nullopt;
    Row row;
    for (int32_t m = 0; m < *members; ++m) {
      const auto number = entry();
      const auto length = entry();
      if (!number || !length || *number < 0 || static_cast<size_t>(*number) >= rows.key_count) return std::nullopt;
      auto value = take(*length);
      if (!value) return std::nullopt;
      assign(row, std::string(rows.keys[*number], rows.key_sizes[*number]), std::move(*value));
    }
    out.push_back(std::move(row));
  }
  if (at != values.size() || j != rows.table_size) return std::nullopt;
  return out;
}

// The rows of the text's parse when it is an array of objects of strings, else nullopt.
inline std::optional<std::vector<Row>> parsed_rows(std::string_view text) {
  const auto value = nlohmann::ordered_json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_array()) return std::nullopt;
  std::vector<Row> out;
  for (const auto& element : value) {
    if (!element.is_object()) return std::nullopt;
    Row row;
    for (const auto& [name, member] : element.items()) {
      if (!member.is_string()) return std::nullopt;
      row.emplace_back(name, member.get<std::string>());
    }
    out.push_back(std::move(row));
  }
  return out;
}

// Empty when reading `text` agrees with its parse (refused, or read into the rows the parse gives;
// a text the parse refuses must be refused), else what differs. `accepted` tells which.
inline std::string string_rows_disagreement(std::string_view text, bool* accepted = nullptr) {
  StringRows rows;
  const bool read = string_rows_read(text.data(), text.size(), &rows);
  if (accepted) *accepted = read;
  if (!read) return {};
  const auto built = built_rows(rows);
  string_rows_free(&rows);
  if (!built) return "the table and the values do not add up";
  const auto parsed = parsed_rows(text);
  if (!parsed) return "read a text the parse does not take for rows of strings";
  if (*built != *parsed) return "the rows differ from the parse's";
  return {};
}

}  // namespace lumadrift::shell::testing
