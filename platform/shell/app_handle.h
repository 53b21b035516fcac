#pragma once
// The handle the program's handlers and commands hold on the running application. Cheap to copy;
// every member is safe from any thread unless its comment says "main thread".

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "platform/shell/context.h"
#include "platform/shell/managed_state.h"
#include "platform/shell/path_resolver.h"

namespace lumadrift::shell {

struct AppCore;
class FetchView;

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

  // Ends the event loop with `code` (after the exit-requested and exit events).
  void exit(int code) const;
  // Ends the event loop and starts the program anew once the exit event has been handled.
  void restart() const;

  // Lets the page reach `path` through the file-system plugin and the asset scheme for the rest of
  // the run (a file, or a folder with everything below it).
  void allow_user_path(const std::filesystem::path& path, bool recursive) const;

  // Main thread: a hidden view for loading outside pages (no script bridge, ephemeral storage).
  std::unique_ptr<FetchView> create_fetch_view() const;

  AppCore& core() const { return *core_; }

 private:
  std::shared_ptr<AppCore> core_;
};

}  // namespace lumadrift::shell
