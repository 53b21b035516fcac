/*
 * Builds one turn's list of tool ids and its skill catalog, then narrows them. collect_turn_tools
 * fills a TurnToolSet from the assistant first and the conversation second, and the later steps
 * work on that set or its ids. Run apply_tool_use_gate and drop_disabled_builtin_tools before
 * builtin_switches and mcp_candidate_ids, because those two only read the ids they are given and
 * would still report a tool that is removed later. Exceptions while collecting or dropping are
 * caught, and whatever was gathered up to then is kept.
 */
#include "app/src/turn/turn_tools.h"

#include <algorithm>
#include <array>
#include <exception>

#include "app/src/db/assistants.h"
#include "app/src/db/conversation_settings.h"
#include "app/src/db/settings.h"
#include "app/src/db/skills.h"
#include "app/src/db/tools.h"
#include "platform/base/utf8.h"
#include "platform/log/logger.h"

namespace lumadrift::app::chat {
namespace {

// builtin-ask-user is not in this list although builtin_switches knows it, so mcp_candidate_ids
// lets that id through.
constexpr std::array<std::string_view, 9> kNonMcpBuiltins = {"builtin-web-search", "builtin-web-fetch", "builtin-bash",
                                                             "builtin-kill-shell", "builtin-read",      "builtin-edit",
                                                             "builtin-write",      "builtin-grep",      "builtin-glob"};

bool contains(const std::vector<std::string>& ids, std::string_view id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The skill's entry when it may be offered and its files are here; logs a skill without files.
std::optional<SkillEntry> admit(const models::Skill& skill, const SkillLocator& locator) {
  // A disabled skill, one the model may not invoke and an empty locator all end here without a log
  // line. The locator has to be tested before the call below, since calling an empty std::function
  // throws.
  if (!skill.is_enabled || !skill.allow_model_invocation || !locator) return std::nullopt;
  const auto skill_md = locator(skill.source, skill.path);
  if (!skill_md) {
    LD_LOG_INFO("📋 [agent_streaming] Skill '{}' has no files on this device; skipping", skill.name);
    return std::nullopt;
  }
  return SkillEntry{skill.name, utf8_or_replacement(skill_md->string()), skill.description};
}

}  // namespace

TurnToolSet collect_turn_tools(const Database& db, const std::optional<std::string>& assistant_id,
                               std::string_view conversation_id, bool disable_tools, const SkillLocator& locator) {
  TurnToolSet set;
  // Shared by both skill loops; it writes into set through the reference capture. Ids already
  // present are skipped, so two skills that need builtin-read add it once. The by text only words
  // the log line.
  const auto add_required = [&](const models::Skill& skill, std::string_view by) {
    for (const auto& id : skill.required_tool_ids) {
      if (contains(set.tool_ids, id)) continue;
      set.tool_ids.push_back(id);
      LD_LOG_INFO("🔧 [agent_streaming] Auto-enabling tool '{}' required by {} '{}'", id, by, skill.name);
    }
  };

  if (disable_tools) {
    LD_LOG_INFO("🚫 [agent_streaming] Tools disabled (e.g. translation mode); skipping all tool and skill loading");
  } else if (assistant_id) {
    try {
      const auto ids = db::get_assistant_tool_ids(db, *assistant_id);
      if (!ids.empty()) {
        LD_LOG_INFO("🛠️ [agent_streaming] Assistant has {} configured tool(s)", ids.size());
        // The assistant's ids go in as they are, with no duplicate check; later additions are
        // checked against them.
        set.tool_ids.insert(set.tool_ids.end(), ids.begin(), ids.end());
      }
    } catch (const std::exception& e) {
      LD_LOG_WARN("⚠️ [agent_streaming] Failed to load assistant tools: {}", e.what());
    }
    try {
      const auto ids = db::get_assistant_skill_ids(db, *assistant_id);
      if (!ids.empty()) LD_LOG_INFO("📋 [agent_streaming] Assistant has {} configured skill(s)", ids.size());
      for (const auto& id : ids) {
        std::optional<models::Skill> skill;
        // The inner try keeps one unreadable skill from ending the loop. The outer one covers the
        // id query, and skills added before a throw stay in the catalog.
        try {
          skill = db::get_skill(db, id);
        } catch (const std::exception&) {
        }
        if (!skill) continue;
        auto entry = admit(*skill, locator);
        if (!entry) continue;
        LD_LOG_INFO("📋 [agent_streaming] Adding skill '{}' to catalog (path: {})", entry->name, entry->path);
        set.skills.push_back(std::move(*entry));
        // Runs only for a skill that was admitted, so one without files on this device brings no
        // tools with it. It reads skill and not entry, whose contents were just moved away.
        add_required(*skill, "skill");
      }
    } catch (const std::exception& e) {
      LD_LOG_WARN("⚠️ [agent_streaming] Failed to load assistant skills: {}", e.what());
    }
  }

  // Outside the disable_tools branch because the settings are wanted in every turn. On an
  // exception set.settings stays empty, which also skips the conversation's tools and skills
  // below.
  try {
    set.settings = db::get_conversation_settings(db, conversation_id);
  } catch (const std::exception&) {
  }

  if (!disable_tools && set.settings) {
    for (const auto& id : set.settings->enabled_mcp_server_ids)
      if (!contains(set.tool_ids, id)) set.tool_ids.push_back(id);
    const auto& skill_ids = set.settings->enabled_skill_ids;
    if (!skill_ids.empty()) LD_LOG_INFO("📋 [agent_streaming] Conversation has {} enabled skill(s)", skill_ids.size());
    for (const auto& id : skill_ids) {
      std::optional<models::Skill> skill;
      try {
        skill = db::get_skill(db, id);
      } catch (const std::exception& e) {
        LD_LOG_WARN("⚠️ [agent_streaming] Failed to load conversation skill '{}': {}", id, e.what());
        continue;
      }
      if (!skill) {
        LD_LOG_WARN("⚠️ [agent_streaming] Conversation skill '{}' not found", id);
        continue;
      }
      auto entry = admit(*skill, locator);
      if (!entry) continue;
      // Duplicates are found by path, not by name: a skill linked to both the assistant and the
      // conversation appears once, while two skills of the same name in different folders both
      // stay.
      const bool listed =
          std::any_of(set.skills.begin(), set.skills.end(), [&](const SkillEntry& e) { return e.path == entry->path; });
      if (!listed) {
        LD_LOG_INFO("📋 [agent_streaming] Adding conversation skill '{}' to catalog", entry->name);
        set.skills.push_back(std::move(*entry));
      }
      // Also runs for a skill that was already listed; the duplicate check inside makes the repeat
      // harmless.
      add_required(*skill, "conversation skill");
    }
  }
  return set;
}

void apply_tool_use_gate(TurnToolSet& set, std::string_view model_id, std::optional<bool> supports_tool_use) {
  // Compares an optional with a bool: empty != false and true != false both hold and return here,
  // so only an explicit false goes on to clear the lists. set.settings is left alone either way.
  if (supports_tool_use != false) return;
  if (!set.tool_ids.empty() || !set.skills.empty()) {
    LD_LOG_INFO("🚫 [agent_streaming] Model '{}' does not support tool use; skipping {} tool(s) and {} skill(s)",
                model_id, set.tool_ids.size(), set.skills.size());
  }
  set.tool_ids.clear();
  set.skills.clear();
}

// Only ids that start with "builtin-" are looked up, so an MCP server id is never dropped here. A
// built-in id without a row in the result stays as well, because removal needs a row that says it
// is switched off.
void drop_disabled_builtin_tools(const Database& db, TurnToolSet& set) {
  std::vector<std::string> builtin_ids;
  for (const auto& id : set.tool_ids)
    if (id.starts_with("builtin-")) builtin_ids.push_back(id);
  if (builtin_ids.empty()) return;
  std::vector<models::Tool> rows;
  try {
    rows = db::get_tools_by_ids(db, builtin_ids);
  } catch (const std::exception&) {
    // If the rows can't be read, the list stays as it was and the turn goes on with it.
    return;
  }
  for (const auto& row : rows) {
    if (row.is_enabled || !contains(set.tool_ids, row.id)) continue;
    LD_LOG_INFO("🚫 [agent_streaming] Built-in tool '{}' is switched off; not offering it", row.id);
    // std::erase removes every copy of the id, which matters because the assistant's ids may hold
    // duplicates.
    std::erase(set.tool_ids, row.id);
  }
}

BuiltinSwitches builtin_switches(const std::vector<std::string>& ids) {
  BuiltinSwitches s;
  s.web_search = contains(ids, "builtin-web-search");
  s.web_fetch = contains(ids, "builtin-web-fetch");
  s.bash = contains(ids, "builtin-bash");
  // Depends on s.bash, so it must come after that line. A list with only builtin-kill-shell gives
  // false for both; adding builtin-bash turns both on.
  s.kill_shell = s.bash && contains(ids, "builtin-kill-shell");
  s.read = contains(ids, "builtin-read");
  s.edit = contains(ids, "builtin-edit");
  s.write = contains(ids, "builtin-write");
  s.grep = contains(ids, "builtin-grep");
  s.glob = contains(ids, "builtin-glob");
  s.ask_user = contains(ids, "builtin-ask-user");
  return s;
}

std::string turn_search_provider_id(const Database& db) {
  return std::string(search_provider_id(db::get_search_provider(db)));
}

// Filters by exact id and not by the "builtin-" prefix. For example builtin-bash,
// builtin-ask-user, srv gives builtin-ask-user, srv.
std::vector<std::string> mcp_candidate_ids(const std::vector<std::string>& tool_ids) {
  std::vector<std::string> out;
  for (const auto& id : tool_ids)
    if (std::find(kNonMcpBuiltins.begin(), kNonMcpBuiltins.end(), id) == kNonMcpBuiltins.end()) out.push_back(id);
  return out;
}

}  // namespace lumadrift::app::chat
