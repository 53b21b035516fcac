// Commands answered straight from the database and the local services: settings, providers, models,
// parameter presets, assistants, prompts, users, the stored MCP server rows, the key commands and
// language detection.

#include "app/src/commands/answers.h"
#include "app/src/commands/handlers.h"
#include "app/src/commands/keys.h"
#include "app/src/db/assistants.h"
#include "app/src/db/model_rows.h"
#include "app/src/db/parameter_presets.h"
#include "app/src/db/prompts.h"
#include "app/src/db/providers.h"
#include "app/src/db/settings.h"
#include "app/src/db/tools.h"
#include "app/src/db/users.h"
#include "app/src/mcp/manager.h"
#include "app/src/models/assistant.h"
#include "app/src/models/json_value.h"
#include "app/src/models/prompt.h"
#include "app/src/models/provider.h"
#include "app/src/models/tool.h"
#include "app/src/models/user.h"
#include "app/src/secrets/master_key.h"
#include "app/src/state/app_state.h"
#include "app/src/text/language_detect.h"

namespace lumadrift::app::handlers {
namespace {

// Turns the result of a database call into the JSON answer. Handlers here read their arguments
// from the call by name, pass them to the database layer and send the result back through this; a
// command with no result to give returns nullptr, which is JSON null.
template <typename T>
json out(const T& value) {
  return models::to_json_value(value);
}

// Dereferences the state's pointer without a test, so the database must be set before any handler
// that uses it runs. The helper can share its name with the namespace: in db::get_user(db(call),
// ...) the name before :: is looked up among namespaces and types only, never functions.
const Database& db(CommandCall& call) { return *call.state().db; }
// The key "id" is shared by the get, update and delete handlers, so changing it here changes what
// the page must send for them all.
std::string id_arg(CommandCall& call) { return call.arg<std::string>("id"); }

}  // namespace

// ---- settings ----

json set_setting(CommandCall& call) {
  db::set_setting(db(call), call.arg<std::string>("key"), call.arg<std::string>("value"));
  return nullptr;
}

// The result may hold no value, as the test in get_all_settings shows; that case goes to out as it
// is and raises no error here.
json get_setting(CommandCall& call) { return out(db::get_setting(db(call), call.arg<std::string>("key"))); }

// Works in two passes, first the keys, then one read per key. The passes are not one transaction:
// if the keys are a, b, c and b is deleted in between, the answer holds a and c.
json get_all_settings(CommandCall& call) {
  const Database& database = db(call);
  // The statement lives inside the lambda and only the plain keys leave it, so the query is over
  // before get_setting goes to the database again.
  const auto keys = database.main().with_connection([](sqlite::Connection& c) {
    std::vector<std::string> keys;
    // SQLite promises no order without ORDER BY; the entries are appended in key order, so the
    // answer keeps it.
    auto st = c.query("SELECT key FROM settings ORDER BY key");
    while (st.step()) keys.push_back(st.get<std::string>(0));
    return keys;
  });
  std::vector<answers::SettingEntry> entries;
  // An upper bound, as keys without a value are skipped below.
  entries.reserve(keys.size());
  for (const auto& key : keys) {
    // Read through get_setting so secret settings come back opened, as the single read gives them.
    if (auto value = db::get_setting(database, key)) entries.push_back({key, std::move(*value)});
  }
  return out(entries);
}

// ---- providers ----

json delete_provider(CommandCall& call) {
  db::delete_provider(db(call), id_arg(call));
  return nullptr;
}
// Takes the same request type as create_provider, with the id beside it, so a field added to that
// type reaches both commands. Models, assistants and prompts do likewise.
json update_provider(CommandCall& call) {
  return out(db::update_provider(db(call), id_arg(call), call.arg<models::CreateProviderRequest>("req")));
}
json list_providers(CommandCall& call) { return out(db::list_providers(db(call))); }
json get_provider(CommandCall& call) { return out(db::get_provider(db(call), id_arg(call))); }
json create_provider(CommandCall& call) {
  return out(db::create_provider(db(call), call.arg<models::CreateProviderRequest>("req")));
}

// ---- models ----

json delete_model(CommandCall& call) {
  db::delete_model(db(call), id_arg(call));
  return nullptr;
}
json update_model(CommandCall& call) {
  return out(db::update_model(db(call), id_arg(call), call.arg<models::CreateModelRequest>("req")));
}
json list_all_models(CommandCall& call) { return out(db::list_all_models(db(call))); }
json list_models(CommandCall& call) { return out(db::list_models(db(call))); }
json get_model(CommandCall& call) { return out(db::get_model(db(call), id_arg(call))); }
json create_model(CommandCall& call) {
  return out(db::create_model(db(call), call.arg<models::CreateModelRequest>("req")));
}

// ---- parameter presets ----

json delete_model_parameter_preset(CommandCall& call) {
  db::delete_model_parameter_preset(db(call), id_arg(call));
  return nullptr;
}
json set_default_model_parameter_preset(CommandCall& call) {
  return out(db::set_default_model_parameter_preset(db(call), id_arg(call)));
}
// Unlike the other updates, this has its own request type; a field meant for both creating and
// updating a preset must be added to both types.
json update_model_parameter_preset(CommandCall& call) {
  return out(db::update_model_parameter_preset(db(call), id_arg(call),
                                               call.arg<models::UpdateModelParameterPresetRequest>("req")));
}
json create_model_parameter_preset(CommandCall& call) {
  return out(db::create_model_parameter_preset(db(call), call.arg<models::CreateModelParameterPresetRequest>("req")));
}
// Takes no id: the database layer settles which preset is the default.
json get_default_model_parameter_preset(CommandCall& call) {
  return out(db::get_default_model_parameter_preset(db(call)));
}
json get_model_parameter_preset(CommandCall& call) {
  return out(db::get_model_parameter_preset(db(call), id_arg(call)));
}
json list_model_parameter_presets(CommandCall& call) { return out(db::list_model_parameter_presets(db(call))); }

// ---- assistants ----

json delete_assistant(CommandCall& call) {
  db::delete_assistant(db(call), id_arg(call));
  return nullptr;
}
json update_assistant(CommandCall& call) {
  return out(db::update_assistant(db(call), id_arg(call), call.arg<models::CreateAssistantRequest>("req")));
}
json list_assistants(CommandCall& call) { return out(db::list_assistants(db(call))); }
json get_assistant(CommandCall& call) { return out(db::get_assistant(db(call), id_arg(call))); }
json create_assistant(CommandCall& call) {
  return out(db::create_assistant(db(call), call.arg<models::CreateAssistantRequest>("req")));
}

// ---- prompts ----

json toggle_prompt_star(CommandCall& call) { return out(db::toggle_prompt_star(db(call), id_arg(call))); }
json delete_prompt(CommandCall& call) {
  db::delete_prompt(db(call), id_arg(call));
  return nullptr;
}
json update_prompt(CommandCall& call) {
  return out(db::update_prompt(db(call), id_arg(call), call.arg<models::CreatePromptRequest>("req")));
}
// The category is passed on unchecked; an empty one does not fall back to list_prompts.
json list_prompts_by_category(CommandCall& call) {
  return out(db::list_prompts_by_category(db(call), call.arg<std::string>("category")));
}
json list_prompts(CommandCall& call) { return out(db::list_prompts(db(call))); }
json get_prompt(CommandCall& call) { return out(db::get_prompt(db(call), id_arg(call))); }
json create_prompt(CommandCall& call) {
  return out(db::create_prompt(db(call), call.arg<models::CreatePromptRequest>("req")));
}

// ---- users ----

json list_users(CommandCall& call) { return out(db::list_users(db(call))); }
json get_self_user(CommandCall& call) { return out(db::get_self_user(db(call))); }
json get_user(CommandCall& call) { return out(db::get_user(db(call), id_arg(call))); }
json create_user(CommandCall& call) {
  return out(db::create_user(db(call), call.arg<models::CreateUserRequest>("req")));
}

// ---- keys and language ----

json is_keychain_available(CommandCall&) { return commands::is_keychain_available(); }
// The name is copied into a std::string, so the answer owns its text. The page receives the name,
// not the enum's number, so renaming a state changes the answer.
json get_keychain_state(CommandCall&) { return std::string(crypto::keychain_state_name(crypto::keychain_state())); }
// The argument called "json" is read as a string, so the key pair arrives as JSON text and is not
// taken apart here.
json import_keypair(CommandCall& call) { return commands::import_keypair(call.arg<std::string>("json")); }
// Both keys come from the call; nothing is looked up in the database.
json export_keypair(CommandCall& call) {
  return commands::export_keypair(call.arg<std::string>("publicKey"), call.arg<std::string>("privateKey"));
}
json generate_keypair(CommandCall&) { return commands::generate_keypair(); }
// The app:: is needed: inside this namespace the bare name would find this handler, which takes a
// CommandCall and not a string.
json detect_language(CommandCall& call) { return out(app::detect_language(call.arg<std::string>("text"))); }

}  // namespace lumadrift::app::handlers
