#pragma once
// Which agent tools and skills one turn gets. The turn's tool-id list holds built-in tool ids
// ("builtin-bash", ...) and MCP server ids side by side, from the assistant's links, the skills'
// required tools and the conversation's enabled ids; the skill catalog lists the skills the model may
// load. Ten built-in switches are read from the list. Nothing here fails the turn: every problem is
// logged and the item left out. Blocking store reads.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/src/db/database.h"
#include "app/src/models/conversation_settings.h"

namespace lumadrift::app::chat {

// One skill of the turn's catalog.
struct SkillEntry {
  std::string name;
  std::string path;  // the local SKILL.md, as text
  std::optional<std::string> description;
};

// The SKILL.md of a skill on this device (from its source and folder), or none.
using SkillLocator =
    std::function<std::optional<std::filesystem::path>(std::string_view source, std::string_view path)>;

struct TurnToolSet {
  std::vector<std::string> tool_ids;
  std::vector<SkillEntry> skills;
  std::optional<models::ConversationSettings> settings;  // read in every turn; none when unreadable
};

// Phase one: the assistant's tools and skills, the conversation settings, the conversation's tools
// and skills. With `disable_tools` only the settings are read. Without a locator no skill is found.
TurnToolSet collect_turn_tools(const Database& db, const std::optional<std::string>& assistant_id,
                               std::string_view conversation_id, bool disable_tools, const SkillLocator& locator);

// Empties both lists when the model explicitly declares no tool use (unknown keeps them).
void apply_tool_use_gate(TurnToolSet& set, std::string_view model_id, std::optional<bool> supports_tool_use);

// Drops built-in ids whose `tools` row exists and is switched off, so a disabled tool is never offered.
void drop_disabled_builtin_tools(const Database& db, TurnToolSet& set);

struct BuiltinSwitches {
  bool web_search = false;
  bool web_fetch = false;
  bool bash = false;
  bool kill_shell = false;  // only together with bash
  bool read = false;
  bool edit = false;
  bool write = false;
  bool grep = false;
  bool glob = false;
  bool ask_user = false;  // the id alone; the turn also needs the ask-user broker
};
BuiltinSwitches builtin_switches(const std::vector<std::string>& tool_ids);

// The web search engine the user chose, as its id ("duckduckgo", "yahoo", "baidu", "bing").
std::string turn_search_provider_id(const Database& db);

// Every id but the first nine built-in ones, in order, duplicates kept: the candidates for MCP servers.
std::vector<std::string> mcp_candidate_ids(const std::vector<std::string>& tool_ids);

}  // namespace lumadrift::app::chat
