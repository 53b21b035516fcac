/*
 * Turns the list of held-back rows into JSON text and back, and stores that text under one meta
 * key. Writing is strict about database errors, while reading drops what it cannot use, so a
 * damaged record shortens or empties the list instead of failing the caller.
 */
#include "agent-core/src/sync/held_back.h"

#include <nlohmann/json.hpp>

#include "agent-core/src/sync/sync_meta.h"

namespace lumadrift::agent::sync {

std::string held_back_to_json(const std::vector<HeldBackRow>& rows) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& r : rows) {
    out.push_back(
        {{"table", r.table}, {"row_id", r.row_id}, {"label", r.label}, {"reason", r.reason}, {"detail", r.detail}});
  }
  // Names come from another device's snapshot: broken UTF-8 is stored replaced, never refused.
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<HeldBackRow> held_back_from_json(std::string_view text) {
  std::vector<HeldBackRow> rows;
  // With exceptions off, malformed text gives a discarded value, which is not an array and so ends
  // in the empty list below.
  const auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (!parsed.is_array()) return rows;
  for (const auto& e : parsed) {
    if (!e.is_object()) continue;
    const auto field = [&](const char* key) -> std::optional<std::string> {
      auto it = e.find(key);
      if (it == e.end() || !it->is_string()) return std::nullopt;
      return it->get<std::string>();
    };
    auto table = field("table"), row_id = field("row_id"), label = field("label"), reason = field("reason"),
         detail = field("detail");
    // An entry lacking one of the five strings is dropped alone; the others are kept.
    if (!table || !row_id || !label || !reason || !detail) continue;
    rows.push_back({std::move(*table), std::move(*row_id), std::move(*label), std::move(*reason), std::move(*detail)});
  }
  return rows;
}

// An empty list is stored as "[]", not skipped, and database errors reach the caller.
void save_held_back(sqlite::Connection& conn, const std::vector<HeldBackRow>& rows) {
  set_meta(conn, kHeldBackMetaKey, held_back_to_json(rows));
}

std::vector<HeldBackRow> load_held_back(sqlite::Connection& conn) {
  try {
    const auto text = get_meta(conn, kHeldBackMetaKey);
    return text ? held_back_from_json(*text) : std::vector<HeldBackRow>{};
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace lumadrift::agent::sync
