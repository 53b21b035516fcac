#pragma once
// Internal state of the running application, shared by the shell's own .cpp files (schemes, main
// view and bridge, window, builder). Plugins and the program reach it only through AppHandle.

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/shell/app.h"
#include "platform/shell/bridge/event_bus.h"
#include "platform/shell/fetch/fetch_bridge.h"
#include "platform/shell/reload_budget.h"
#include "platform/shell/schemes/page_files_ahead.h"
#include "platform/shell/schemes/path_scope.h"

namespace lumadrift::shell {

// No page has said its process has the answer receiver.
inline constexpr uint64_t kNoReceiver = UINT64_MAX;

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
  DeliveryPacer delivery;        // main thread
  uint64_t page_generation = 0;  // main thread: the main view's committed loads
  // main thread: the page_generation whose page said its process has the answer receiver
  uint64_t receiver_generation = kNoReceiver;
  PathScope asset_scope;
  PathScope fs_scope;
  PageFilesAhead page_files_ahead;

  std::map<std::string, Scheme> schemes;
  std::map<std::string, std::unique_ptr<Plugin>, std::less<>> plugins;
  WindowEventHandler window_handler;
  SetupHook setup;
  InvokeHandler invoke;
  RunEventHandler run_handler;

  // Owned by the builder's context for the whole run (never released: WebKit keeps it anyway).
  WebKitWebContext* web_context = nullptr;
  // The hidden fetch views' own context, made with the first of them (main thread): its web
  // processes are held to a memory limit the main view's are not (fetch/fetch_view.h).
  WebKitWebContext* fetch_context = nullptr;
  GtkWidget* main_window = nullptr;  // the toplevel owns itself; null once destroyed
  WebKitWebView* main_view = nullptr;
  std::string main_label;
  std::string bridge_token = random_id_128();  // known only to the main view's bridge script
  ReloadBudget reloads{3, int64_t{60} * G_USEC_PER_SEC};

  std::atomic<bool> quitting{false};
  int exit_code = 0;
  bool restart_requested = false;

  explicit AppCore(Context ctx) : context(std::move(ctx)), paths(context.config.identifier) {}

  AppHandle handle() { return AppHandle(shared_from_this()); }

  // Main thread.
  void create_windows();
  void route_invoke(const std::string& cmd, std::shared_ptr<const nlohmann::json> args,
                    std::shared_ptr<const nlohmann::json> options, const std::string& label, bool local_origin,
                    const Responder& responder);
  // Delivers the queued events to the page unless a delivery is still running (see DeliveryPacer),
  // whose end delivers them: nothing queued is left without a delivery to come.
  void drain_events();
  void request_exit(int code);
  void run_event(const RunEvent& event);
  void window_event(const WindowEvent& event);
};

// schemes.cpp: registers the page, asset and program schemes on the core's web context.
void register_schemes(AppCore& core);
// Registers the program scheme `name` (one of core.schemes) on another context.
void register_scheme_on(AppCore& core, WebKitWebContext* context, const std::string& name);

// main_view.cpp
// True for a URI of the program's own page origin.
bool is_own_page(const char* uri);
// The main view with its bridge and policies; a floating widget for the window to take.
WebKitWebView* new_main_view(AppCore& core);
// Lets WebKitWebDriver drive the main view.
void allow_automation(AppCore& core);
// "create" handler of every view: no view opens another.
GtkWidget* refuse_new_view(WebKitWebView*, WebKitNavigationAction*, gpointer);

// The user's locales as web-view language tags ("en-US", "zh-CN"), most preferred first.
std::vector<std::string> preferred_languages();

}  // namespace lumadrift::shell
