#pragma once
// Internal state of the running application. Included only by the shell's own .cpp files.

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/shell/app.h"
#include "platform/shell/event_bus.h"
#include "platform/shell/fetch_bridge.h"
#include "platform/shell/path_scope.h"
#include "platform/shell/reload_budget.h"

namespace lumadrift::shell {

struct AppCore : std::enable_shared_from_this<AppCore> {
  struct Scheme {
    SchemeHandler handler;
    size_t body_limit;
  };

  Context context;
  BuildOptions options;
  PathResolver paths;
  ManagedState state;
  EventBus events;
  PathScope asset_scope;
  PathScope fs_scope;

  std::map<std::string, Scheme> schemes;
  std::map<std::string, std::unique_ptr<Plugin>, std::less<>> plugins;
  WindowEventHandler window_handler;
  SetupHook setup;
  InvokeHandler invoke;
  RunEventHandler run_handler;

  WebKitWebContext* web_context = nullptr;
  GtkWidget* main_window = nullptr;
  WebKitWebView* main_view = nullptr;
  std::string main_label;
  std::string bridge_token = random_id_128();  // known only to the main view's bridge script

  ReloadBudget reloads{3, 60 * G_USEC_PER_SEC};  // main thread

  std::atomic<bool> quitting{false};
  int exit_code = 0;
  bool restart_requested = false;

  explicit AppCore(Context ctx) : context(std::move(ctx)), paths(context.config.identifier) {}

  AppHandle handle() { return AppHandle(shared_from_this()); }

  // Main thread.
  void create_windows();
  void route_invoke(const std::string& cmd, std::shared_ptr<const nlohmann::json> args,
                    std::shared_ptr<const nlohmann::json> options, const std::string& label, bool local_origin,
                    Responder responder);
  void drain_events();
  void request_exit(int code);
};

// Core plugins the shell always has.
std::unique_ptr<Plugin> make_event_plugin();
std::unique_ptr<Plugin> make_window_plugin();
std::unique_ptr<Plugin> make_app_plugin();
std::unique_ptr<Plugin> make_resources_plugin();

// The user's locales as web-view language tags ("en-US", "zh-CN"), most preferred first.
std::vector<std::string> preferred_languages();

}  // namespace lumadrift::shell
