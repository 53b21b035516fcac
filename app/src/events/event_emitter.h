#pragma once
// How the core's brokers raise events in the page without knowing the shell: an event name and its
// JSON payload. The setup hook gives each broker one that emits through the application handle and
// swallows any failure.

#include <functional>
#include <span>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "app/src/models/record.h"

namespace lumadrift::shell {
class AppHandle;
}

namespace lumadrift::app {

using EventEmitter = std::function<void(std::string_view event, const nlohmann::json& payload)>;

// An event the core raises in the page: its name and the JSON type of its payload. The page's
// generated contract is written from this list, so the page can only listen to names in it.
struct CoreEvent {
  CoreEvent(std::string_view name, void (*payload)(models::ValueTypeText& out)) : name(name), payload(payload) {}

  std::string_view name;
  void (*payload)(models::ValueTypeText& out);
};
std::span<const CoreEvent> core_events();

// An emitter holding its own copy of the handle; a rejected name or a failed emit is dropped silently.
EventEmitter broker_event_emitter(const shell::AppHandle& app);

}  // namespace lumadrift::app
