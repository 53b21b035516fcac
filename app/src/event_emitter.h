#pragma once
// How the core's brokers raise events in the page without knowing the shell: an event name and its
// JSON payload. The setup hook gives each broker one that emits through the application handle and
// swallows any failure.

#include <functional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace lumadrift::shell {
class AppHandle;
}

namespace lumadrift::app {

using EventEmitter = std::function<void(std::string_view event, const nlohmann::json& payload)>;

// An emitter holding its own copy of the handle; a rejected name or a failed emit is dropped silently.
EventEmitter broker_event_emitter(const shell::AppHandle& app);

}  // namespace lumadrift::app
