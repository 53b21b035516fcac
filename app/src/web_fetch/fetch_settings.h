#pragma once
// The fetch settings of a turn as stored, and the fetch environment of the running program (its
// HTTP client, the headless browser, and the hidden web view renderer once the window exists).

#include "agent-core/src/web_fetch/fetch_config.h"
#include "agent-core/src/web_fetch/page_fetch.h"
#include "app/src/db/database.h"

namespace lumadrift::app {

// "jina_api_key" (when not empty), "web_fetch_mode" ("api": the reader service first) and
// "web_fetch_local_method"; a setting that cannot be read counts as unset. Never fails.
agent::web::FetchConfig load_fetch_config(const Database& db);

// The program's fetch environment; the web view tier is present once set_webview_renderer ran.
agent::web::FetchEnvironment app_fetch_environment();
void set_webview_renderer(agent::web::PageRenderer renderer);
// Replaces the environment (tests point it at loopback servers).
void set_fetch_environment(agent::web::FetchEnvironment env);

}  // namespace lumadrift::app
