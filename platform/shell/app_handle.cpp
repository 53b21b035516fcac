/*
 * Forwards handle calls to the shared core. Events and callback messages go into the core's event
 * bus on the calling thread, and an idle source later drains them on the main loop. The accessors
 * return references into the core, valid only while something still holds it.
 */
#include "platform/shell/base/app_handle.h"

#include <nlohmann/json.hpp>

#include "platform/shell/app_core.h"
#include "platform/shell/base/guard.h"
#include "platform/shell/base/main_thread.h"

namespace lumadrift::shell {
namespace {

// One idle drain per batch of events; it holds the core until it has run.
void schedule_drain(const std::shared_ptr<AppCore>& core) {
  // Default priority rather than idle priority keeps a busy loop from starving deliveries. The
  // destroy notify frees the boxed pointer even if the source is removed before it runs.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto& core = **static_cast<std::shared_ptr<AppCore>*>(data);
        guarded("event delivery", [&] { core.drain_events(); });
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<AppCore>(core), [](gpointer data) { delete static_cast<std::shared_ptr<AppCore>*>(data); });
}

}  // namespace

void AppHandle::emit(std::string_view event, const nlohmann::json& payload) const {
  if (core_->events.emit(event, payload)) schedule_drain(core_);
}
void AppHandle::deliver_to_callback(int64_t callback, const nlohmann::json& message) const {
  if (core_->events.push(callback, message)) schedule_drain(core_);
}
ManagedState& AppHandle::state() const { return core_->state; }
const PathResolver& AppHandle::paths() const { return core_->paths; }
const AppConfig& AppHandle::config() const { return core_->context.config; }
const PermissionSet& AppHandle::permissions() const { return core_->context.permissions; }
EventBus& AppHandle::events() const { return core_->events; }
const PathScope& AppHandle::fs_scope() const { return core_->fs_scope; }
GtkWindow* AppHandle::main_window() const { return core_->main_window ? GTK_WINDOW(core_->main_window) : nullptr; }
void AppHandle::exit(int code) const { core_->request_exit(code); }
void AppHandle::restart() const {
  // restart_requested is a plain bool, so it is written on the main thread, and the write is
  // posted before the exit is requested.
  post_to_main([core = core_] { core->restart_requested = true; });
  core_->request_exit(0);
}
void AppHandle::allow_user_path(const std::filesystem::path& path, bool recursive) const {
  for (PathScope* scope : {&core_->fs_scope, &core_->asset_scope}) {
    if (recursive)
      scope->allow_tree(path);
    else
      scope->allow_exact(path);
  }
}

// Only the core is built, so web_context stays null and main_window() returns null.
AppHandle headless_app(Context context) { return AppHandle(std::make_shared<AppCore>(std::move(context))); }

}  // namespace lumadrift::shell
