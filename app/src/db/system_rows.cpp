#include "app/src/db/system_rows.h"

#include <string>
#include <vector>

#include "app/src/db/database.h"
#include "app/src/db/db_log.h"
#include "app/src/db/soft_delete.h"
#include "app/src/db/system_ids.h"
#include "platform/base/time.h"
#include "platform/base/uuid.h"
#include "platform/sqlite/transaction.h"

namespace lumadrift::app {

const std::array<BuiltinToolRow, 10> kBuiltinTools{{
    {"builtin-web-fetch", "Web Fetch",
     "Fetch and extract content from web pages. Returns cleaned text content suitable for reading articles and "
     "documentation."},
    {"builtin-web-search", "Web Search",
     "Search the web for information using a search engine. Returns relevant search results with titles, URLs, and "
     "snippets."},
    {"builtin-bash", "Bash",
     "Execute bash commands on the user's system. Enables CLI tools, scripts, and shell operations for skills that "
     "require command-line access."},
    {"builtin-read", "Read",
     "Read file contents from the filesystem. Supports text files with line numbers, image files (PNG, JPEG, GIF, "
     "WebP) with metadata, and PDF text extraction with optional page ranges."},
    {"builtin-edit", "Edit",
     "Make precise text replacements in files. Specify exact text to find and its replacement. Supports replacing all "
     "occurrences for variable renaming."},
    {"builtin-write", "Write",
     "Create new files or overwrite existing files with provided content. Automatically creates parent directories as "
     "needed."},
    {"builtin-grep", "Grep",
     "Search file contents using regular expressions. Returns matching lines with file paths and line numbers."},
    {"builtin-glob", "Glob",
     "Find files matching a glob pattern. Returns a list of matching file paths from a directory tree."},
    {"builtin-kill-shell", "Kill Shell",
     "Terminate the current bash session. All state will be lost and a new session will be created on the next bash "
     "command."},
    {"builtin-ask-user", "Ask User",
     "Let the assistant ask you short multiple-choice or free-text questions when a decision is genuinely yours to "
     "make, and wait for your answer."},
}};

const std::array<SystemPresetRow, 3> kSystemPresets{{
    {"lumadrift.preset.balanced", "Balanced", "Balanced parameters suitable for most tasks", 0.7, 4096, 0.8, 0.0, 0.0,
     true},
    {"lumadrift.preset.creative", "Creative", "High creativity for brainstorming and creative writing", 1.2, 4096, 0.95,
     0.5, 0.5, false},
    {"lumadrift.preset.precise", "Precise", "Low temperature for accurate, deterministic responses", 0.3, 4096, 0.5,
     0.0, 0.0, false},
}};

bool is_builtin_tool_id(std::string_view id) {
  for (const auto& tool : kBuiltinTools) {
    if (tool.id == id) return true;
  }
  return false;
}

void db::ensure_default_presets(const Database& db) {
  auto c = db.main().acquire();
  const auto live = c->query_value<int64_t>(
      "SELECT COUNT(*) FROM model_parameter_presets WHERE model_parameter_presets.deleted_at IS NULL");
  if (live.value_or(0) > 0) return;

  // The three rows go in together: a first start cut short must not leave one or two presets, which
  // would keep the rest from ever being added. Immediate, as the rows are read before they are
  // written (a deferred read lock cannot wait for a concurrent writer).
  sqlite::Transaction tx(*c, sqlite::Transaction::Mode::Immediate);
  const std::string now = now_rfc3339();
  for (const auto& preset : kSystemPresets) {
    const std::string id = system_uuid(preset.system_name);
    // Only tombstones can be in the way here (no preset is live). The system preset's own tombstone
    // is revived in place; a tombstone of another preset holding the name keeps it (the name is
    // unique over tombstones too), and that system preset is skipped.
    const auto same_id = c->query_value<int64_t>("SELECT COUNT(*) FROM model_parameter_presets WHERE id = ?", id);
    if (same_id.value_or(0) > 0) {
      const auto name_taken =
          c->query_value<int64_t>("SELECT COUNT(*) FROM model_parameter_presets WHERE name = ? AND id <> ?",
                                  preset.name, id);
      if (name_taken.value_or(0) > 0) {
        db_log::warn("⚠️ [db] System preset {} not restored: its name is held by a deleted preset", preset.name);
        continue;
      }
      c->execute(
          "UPDATE model_parameter_presets SET name = ?2, description = ?3, temperature = ?4, max_tokens = ?5, "
          "top_p = ?6, frequency_penalty = ?7, presence_penalty = ?8, additional_params = NULL, is_system = 1, "
          "is_default = ?9, updated_at = ?10, deleted_at = NULL WHERE id = ?1",
          id, preset.name, preset.description, preset.temperature, preset.max_tokens, preset.top_p,
          preset.frequency_penalty, preset.presence_penalty, preset.is_default ? 1 : 0, now);
      db_log::info("✅ [db] Restored deleted system preset: {}", preset.name);
      continue;
    }
    const auto name_taken =
        c->query_value<int64_t>("SELECT COUNT(*) FROM model_parameter_presets WHERE name = ?", preset.name);
    if (name_taken.value_or(0) > 0) {
      db_log::warn("⚠️ [db] System preset {} not created: its name is held by a deleted preset", preset.name);
      continue;
    }
    if (preset.is_default) {
      c->execute(
          "INSERT INTO model_parameter_presets (id, name, description, temperature, max_tokens, top_p, "
          "frequency_penalty, presence_penalty, additional_params, is_system, is_default, created_at, updated_at) "
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, NULL, 1, 1, ?, ?)",
          id, preset.name, preset.description, preset.temperature, preset.max_tokens, preset.top_p,
          preset.frequency_penalty, preset.presence_penalty, now, now);
    } else {
      c->execute(
          "INSERT INTO model_parameter_presets (id, name, description, temperature, max_tokens, top_p, "
          "frequency_penalty, presence_penalty, additional_params, is_system, is_default, created_at, updated_at) "
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, NULL, 1, 0, ?, ?)",
          id, preset.name, preset.description, preset.temperature, preset.max_tokens, preset.top_p,
          preset.frequency_penalty, preset.presence_penalty, now, now);
    }
  }
  tx.commit();
}

void db::ensure_builtin_tools(const Database& db) {
  auto c = db.main().acquire();
  // All-or-nothing: a start cut short leaves no half-registered tool that would then never be linked
  // to the assistants that use built-in tools. Immediate for the same reason as the presets.
  sqlite::Transaction tx(*c, sqlite::Transaction::Mode::Immediate);
  std::vector<std::string_view> created;
  for (const auto& tool : kBuiltinTools) {
    if (c->query_value<int64_t>("SELECT 1 FROM tools WHERE id = ?", tool.id)) continue;
    const std::string now = now_rfc3339();
    c->execute(
        "INSERT INTO tools (id, name, type, endpoint, config, description, is_enabled, created_at, updated_at) "
        "VALUES (?, ?, ?, NULL, NULL, ?, 1, ?, ?)",
        tool.id, tool.name, "builtin", tool.description, now, now);
    db_log::info("✅ [db] Created builtin tool: {}", tool.name);
    created.push_back(tool.id);
  }

  std::vector<std::string> stale;
  {
    auto st = c->query("SELECT id FROM tools WHERE type = ?", "builtin");
    while (st.step()) {
      // An id that is not text cannot name a built-in tool of any version; leave it alone.
      if (st.column_type(0) != sqlite::ColumnType::Text) continue;
      auto id = st.get<std::string>(0);
      if (!is_builtin_tool_id(id)) stale.push_back(std::move(id));
    }
  }
  const std::string retire = tombstone_update("tools", "id = ?2 AND deleted_at IS NULL");
  for (const auto& id : stale) {
    c->execute(retire, now_rfc3339(), id);
    db_log::info("🗑️ [db] Removed stale builtin tool: {}", id);
  }

  if (created.empty()) {
    tx.commit();
    return;
  }
  std::vector<std::string> assistants;
  {
    auto st = c->query("SELECT DISTINCT assistant_id FROM assistant_tools WHERE tool_id LIKE 'builtin-%'");
    while (st.step()) assistants.push_back(st.get<std::string>(0));
  }
  if (assistants.empty()) {
    tx.commit();
    return;
  }
  const std::string now = now_rfc3339();
  for (const auto& assistant : assistants) {
    for (const auto& tool : created) {
      if (c->query_value<int64_t>("SELECT 1 FROM assistant_tools WHERE assistant_id = ? AND tool_id = ?", assistant,
                                  tool)) {
        continue;
      }
      c->execute("INSERT INTO assistant_tools (id, assistant_id, tool_id, created_at) VALUES (?, ?, ?, ?)", uuid_v7(),
                 assistant, tool, now);
    }
  }
  tx.commit();
  db_log::info("✅ [db] Auto-added {} new builtin tool(s) to {} assistant(s)", created.size(), assistants.size());
}

}  // namespace lumadrift::app
