#pragma once
// The desktop shell: GTK 3 with one WebKitGTK view per window. The builder collects the program's
// handlers, schemes and plugins; build() turns them and the generated context into the
// application; run() hands the main thread to the event loop.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/shell/base/app_handle.h"
#include "platform/shell/base/context.h"
#include "platform/shell/bridge/responder.h"
#include "platform/shell/plugins/plugin.h"
#include "platform/shell/schemes/scheme_response.h"

namespace lumadrift::shell {

enum class RunEventKind { Ready, ExitRequested, Exit };
struct RunEvent {
  RunEventKind kind;
  int exit_code = 0;  // Exit only
};

enum class WindowEventKind { Focused, CloseRequested, Destroyed };
struct WindowEvent {
  WindowEventKind kind;
  bool focused = false;  // Focused only: gained (true) or lost (false)
};

// One application command from the page.
struct Invocation {
  std::string command;
  std::shared_ptr<const nlohmann::json> args;     // always an object or the value the page sent
  std::shared_ptr<const nlohmann::json> options;  // null when none
  std::string webview_label;                      // the calling view ("main")
  Responder responder;
};

using SetupHook = std::function<void(AppHandle&)>;  // throws Error to stop start-up
using WindowEventHandler = std::function<void(AppHandle&, std::string_view label, const WindowEvent&)>;
using InvokeHandler = std::function<void(AppHandle&, Invocation)>;
using RunEventHandler = std::function<void(AppHandle&, const RunEvent&)>;
using SchemeHandler = std::function<SchemeResponse(const SchemeRequest&)>;

struct BuildOptions {
  bool automation = false;        // allow WebKitWebDriver to drive the main view
  bool sandbox = true;            // the web process sandbox
  std::vector<std::string> argv;  // for restarting
};

class App {
 public:
  explicit App(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}
  // Runs the event loop on this (the main) thread; returns the exit code. A requested restart
  // replaces the process after the exit event has been handled.
  int run(RunEventHandler on_run_event);
  AppHandle handle() const { return AppHandle(core_); }

 private:
  std::shared_ptr<AppCore> core_;
};

class AppBuilder {
 public:
  AppBuilder();
  AppBuilder& register_uri_scheme(std::string scheme, SchemeHandler handler, size_t body_limit);
  AppBuilder& plugin(std::unique_ptr<Plugin> plugin);
  AppBuilder& on_window_event(WindowEventHandler handler);
  AppBuilder& setup(SetupHook hook);
  AppBuilder& invoke_handler(InvokeHandler handler);
  AppBuilder& options(BuildOptions options);
  // Initialises GTK and WebKit; throws Error when the display or a plugin cannot be set up.
  std::unique_ptr<App> build(Context context);

 private:
  struct Scheme {
    SchemeHandler handler;
    size_t body_limit;
  };
  std::map<std::string, Scheme> schemes_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  WindowEventHandler window_handler_;
  SetupHook setup_;
  InvokeHandler invoke_;
  BuildOptions options_;
  friend struct AppCore;
};

}  // namespace lumadrift::shell
