#include "app/src/event_emitter.h"

#include <nlohmann/json.hpp>

#include "platform/shell/app_handle.h"

namespace lumadrift::app {

EventEmitter broker_event_emitter(const shell::AppHandle& app) {
  return [app](std::string_view event, const nlohmann::json& payload) {
    try {
      app.emit(event, payload);
    } catch (...) {
      // A question the page never sees times out on its own; nothing to report here.
    }
  };
}

}  // namespace lumadrift::app
