// The builder: collects the program's schemes, plugins and handlers, and builds the application on
// a fresh GTK and WebKit web context.

#include <algorithm>
#include <cstdlib>

#include "platform/base/error.h"
#include "platform/shell/app_core.h"
#include "platform/shell/base/gobject_ptr.h"
#include "platform/shell/base/log.h"
#include "platform/shell/base/main_thread.h"

namespace lumadrift::shell {

AppBuilder::AppBuilder() = default;

AppBuilder& AppBuilder::register_uri_scheme(std::string scheme, SchemeHandler handler, size_t body_limit) {
  schemes_[std::move(scheme)] = {std::move(handler), body_limit};
  return *this;
}
AppBuilder& AppBuilder::plugin(std::unique_ptr<Plugin> p) {
  plugins_.push_back(std::move(p));
  return *this;
}
AppBuilder& AppBuilder::on_window_event(WindowEventHandler h) {
  window_handler_ = std::move(h);
  return *this;
}
AppBuilder& AppBuilder::setup(SetupHook h) {
  setup_ = std::move(h);
  return *this;
}
AppBuilder& AppBuilder::invoke_handler(InvokeHandler h) {
  invoke_ = std::move(h);
  return *this;
}
AppBuilder& AppBuilder::options(BuildOptions o) {
  options_ = std::move(o);
  return *this;
}

std::vector<std::string> preferred_languages() {
  std::vector<std::string> out;
  auto add = [&](std::string_view list) {
    while (!list.empty()) {
      auto colon = list.find(':');
      std::string tag(list.substr(0, colon));
      list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
      tag = tag.substr(0, tag.find_first_of(".@"));
      if (tag.empty() || tag == "C" || tag == "POSIX") continue;
      std::replace(tag.begin(), tag.end(), '_', '-');
      if (std::find(out.begin(), out.end(), tag) == out.end()) out.push_back(tag);
    }
  };
  // LANGUAGE is a priority list; the first of the other three that is set names the locale.
  if (const char* language = std::getenv("LANGUAGE")) add(language);
  for (const char* env : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(env);
    if (value && *value) {
      add(value);
      break;
    }
  }
  if (out.empty()) out.push_back("en-US");
  return out;
}

std::unique_ptr<App> AppBuilder::build(Context context) {
  // GTK has one main loop and the web context one set of schemes: a process builds one application.
  static std::atomic<bool> built{false};
  if (built.exchange(true)) throw Error("the application has already been built");
  if (!context.assets) throw Error("the generated context has no asset table");
  if (!gtk_init_check(nullptr, nullptr)) throw Error("cannot open the display");
  set_main_thread();

  auto core = std::make_shared<AppCore>(std::move(context));
  core->options = std::move(options_);
  core->window_handler = std::move(window_handler_);
  core->setup = std::move(setup_);
  core->invoke = std::move(invoke_);
  for (auto& [name, scheme] : schemes_) core->schemes[name] = {std::move(scheme.handler), scheme.body_limit};

  std::vector<std::unique_ptr<Plugin>> all = std::move(plugins_);
  all.push_back(make_event_plugin());
  all.push_back(make_window_plugin());
  all.push_back(make_app_plugin());
  all.push_back(make_resources_plugin());
  for (auto& p : all) {
    std::string name(p->name());
    if (!core->plugins.emplace(name, std::move(p)).second) throw Error::format("plugin {} registered twice", name);
  }

  const auto data_dir = core->paths.app_data_dir();
  for (const auto& pattern : core->context.config.asset_scope) core->asset_scope.add_pattern(pattern, data_dir);
  for (const auto& pattern : core->context.permissions.fs_scope) core->fs_scope.add_pattern(pattern, data_dir);

  // WebKit takes its folders as UTF-8 text and silently falls back to folders relative to the
  // working directory for anything else; such a program cannot open its database either and stops
  // in its set-up, so the web view just keeps nothing on disk meanwhile.
  const std::string web_data_dir = (data_dir / "webview").string();
  const std::string web_cache_dir = (core->paths.app_cache_dir() / "webview").string();
  GObjectPtr<WebKitWebsiteDataManager> data;
  if (g_utf8_validate(web_data_dir.data(), static_cast<gssize>(web_data_dir.size()), nullptr) &&
      g_utf8_validate(web_cache_dir.data(), static_cast<gssize>(web_cache_dir.size()), nullptr)) {
    data = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
        "base-data-directory", web_data_dir.c_str(), "base-cache-directory", web_cache_dir.c_str(), nullptr));
  } else {
    log(LogLevel::Warn, "🪟 [shell] The data or cache folder is not UTF-8; the web view keeps no data on disk");
    data = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new_ephemeral());
  }
  core->web_context = webkit_web_context_new_with_website_data_manager(data.get());
  webkit_web_context_set_sandbox_enabled(core->web_context, core->options.sandbox ? TRUE : FALSE);
  webkit_web_context_set_cache_model(core->web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  std::vector<std::string> langs = preferred_languages();
  std::vector<const char*> lang_ptrs;
  lang_ptrs.reserve(langs.size() + 1);
  for (const auto& l : langs) lang_ptrs.push_back(l.c_str());
  lang_ptrs.push_back(nullptr);
  webkit_web_context_set_preferred_languages(core->web_context, lang_ptrs.data());

  register_schemes(*core);
  if (core->options.automation) allow_automation(*core);
  return std::make_unique<App>(core);
}

}  // namespace lumadrift::shell
