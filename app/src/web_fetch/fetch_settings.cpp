/*
 * Turns stored settings into a fetch configuration and holds one fetch environment for the whole
 * process. The environment is built on first use, and its readers and writers share one mutex, so
 * fetch workers can ask for it while the window installs its renderer.
 */
#include "app/src/web_fetch/fetch_settings.h"

#include <mutex>

#include "app/src/db/setting_keys.h"
#include "app/src/db/settings.h"

namespace lumadrift::app {
namespace {

std::optional<std::string> setting(const Database& db, const std::string& key) {
  try {
    return db::get_setting(db, key);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

struct EnvironmentSlot {
  std::mutex mutex;
  std::optional<agent::web::FetchEnvironment> env;
};
EnvironmentSlot& slot() {
  static auto* s = new EnvironmentSlot();  // immortal: fetch workers may outlive main
  return *s;
}

}  // namespace

agent::web::FetchConfig load_fetch_config(const Database& db) {
  agent::web::FetchConfig config;
  if (auto key = setting(db, std::string(kReaderServiceKeySetting)); key && !key->empty()) config.jina_api_key = key;
  const std::string mode =
      setting(db, std::string(kWebFetchModeSetting.key)).value_or(std::string(kWebFetchModeSetting.text));
  // Any other text, including an unknown mode, keeps the default mode of FetchConfig.
  if (mode == "api") config.mode = agent::web::FetchMode::Api;
  const auto method = setting(db, std::string(kWebFetchLocalMethodSetting.key));
  config.local_method =
      agent::web::local_method_from_text(method.value_or(std::string(kWebFetchLocalMethodSetting.text)));
  return config;
}

agent::web::FetchEnvironment app_fetch_environment() {
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  if (!s.env) s.env = agent::web::default_fetch_environment();
  // A copy leaves the lock, so a later setter does not change the renderer a running fetch holds.
  return *s.env;
}

void set_fetch_environment(agent::web::FetchEnvironment env) {
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  // Drops a renderer installed earlier too, since the whole value is replaced.
  s.env = std::move(env);
}

void set_webview_renderer(agent::web::PageRenderer renderer) {
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  if (!s.env) s.env = agent::web::default_fetch_environment();
  s.env->webview = std::move(renderer);
}

}  // namespace lumadrift::app
