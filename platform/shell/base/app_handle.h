#pragma once
// The handle the program's handlers and commands hold on the running application. Cheap to copy;
// every member is safe from any thread unless its comment says "main thread".

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "platform/shell/base/context.h"
#include "platform/shell/base/managed_state.h"
#include "platform/shell/base/path_resolver.h"

typedef struct _GtkWindow GtkWindow;

namespace lumadrift::shell {

struct AppCore;
class EventBus;
class FetchView;
class PathScope;

class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

  // Sends an event to every listener of the page, in emit order.
  void emit(std::string_view event, const nlohmann::json& payload) const;
  // Calls one page callback (a transformCallback id) with `message`, in order with the events.
  void deliver_to_callback(int64_t callback, const nlohmann::json& message) const;

  template <typename T>
  bool manage(std::shared_ptr<T> value) const {
    return state().manage<T>(std::move(value));
  }
  template <typename T>
  std::shared_ptr<T> try_state() const {
    return state().try_get<T>();
  }
  ManagedState& state() const;

  const PathResolver& paths() const;
  const AppConfig& config() const;
  const PermissionSet& permissions() const;

  // For the shell's plugins: the page's listeners, the file-system scope, and (main thread) the
  // main window, null before it exists and after it closed.
  EventBus& events() const;
  const PathScope& fs_scope() const;
  GtkWindow* main_window() const;

  // Ends the event loop with `code` (after the exit-requested and exit events).
  void exit(int code) const;
  // Ends the event loop and starts the program anew once the exit event has been handled.
  void restart() const;

  // Lets the page reach `path` through the file-system plugin and the asset scheme for the rest of
  // the run (a file, or a folder with everything below it).
  void allow_user_path(const std::filesystem::path& path, bool recursive) const;

  // Main thread: a hidden view for loading outside pages (no script bridge, ephemeral storage).
  std::unique_ptr<FetchView> create_fetch_view() const;

 private:
  std::shared_ptr<AppCore> core_;
};

// An application with no window, toolkit or web context, for tests of the program's handlers: its
// state, paths, configuration and events work; nothing is delivered to a page.
AppHandle headless_app(Context context);

}  // namespace lumadrift::shell
