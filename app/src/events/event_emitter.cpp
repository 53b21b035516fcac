#include "app/src/events/event_emitter.h"

#include <nlohmann/json.hpp>

#include "app/src/events/event_payloads.h"
#include "app/src/models/permission_request.h"
#include "platform/shell/base/app_handle.h"

namespace lumadrift::app {

std::span<const CoreEvent> core_events() {
  using models::ValueType;
  static const CoreEvent events[] = {
      {"mcp-tools-changed", &ValueType<events::McpToolsChanged>::describe},
      {"chat-stream", &ValueType<events::TurnText>::describe},
      {"chat-complete", &ValueType<events::TurnComplete>::describe},
      {"reasoning-started", &ValueType<events::TurnEvent>::describe},
      {"chat-stream-reasoning", &ValueType<events::TurnText>::describe},
      {"tool-call-started", &ValueType<events::ToolCallStarted>::describe},
      {"tool-call-completed", &ValueType<events::ToolCallCompleted>::describe},
      {"chat-stream-image", &ValueType<events::TurnImage>::describe},
      {"chat-error", &ValueType<events::TurnError>::describe},
      {"chat-warning", &ValueType<events::TurnWarning>::describe},
      {"generation-stopped", &ValueType<events::TurnEvent>::describe},
      {"conversation-updated", &ValueType<events::ConversationTitled>::describe},
      {"permission-resolved", &ValueType<events::RequestEnded>::describe},
      {"permission-requested", &ValueType<models::PermissionRequestEvent>::describe},
      {"auto-review-decided", &ValueType<events::AutoReviewDecided>::describe},
      {"ask-user-requested", &ValueType<events::AskUserRequested>::describe},
      {"ask-user-resolved", &ValueType<events::RequestEnded>::describe},
      {"mcp-elicitation-requested", &ValueType<events::ElicitationRequested>::describe},
      {"mcp-elicitation-resolved", &ValueType<events::RequestEnded>::describe},
      {"mcp-servers-connected", &ValueType<events::McpServersConnected>::describe},
      {"mcp-auth-required", &ValueType<events::McpAuthRequired>::describe},
      {"mcp-tool-progress", &ValueType<events::McpToolProgress>::describe},
      {"attachment-update", &ValueType<events::AttachmentUpdate>::describe},
      {"attachment-processing-started", &ValueType<events::AttachmentProcessingStarted>::describe},
      {"attachment-processing-complete", &ValueType<events::AttachmentProcessingComplete>::describe},
      {"search-decision-started", &ValueType<events::SearchStep>::describe},
      {"search-decision-complete", &ValueType<events::SearchStep>::describe},
      {"search-completed", &ValueType<events::SearchCompleted>::describe},
      // The sync engine's: the data key is needed again, a pass failed (its text), rows merged in
      // from the cloud (their count), and skills that changed on disk.
      {"sync-locked", &ValueType<void>::describe},
      {"sync-error", &ValueType<std::string>::describe},
      {"sync-merged", &ValueType<uint64_t>::describe},
      {"skills-changed", &ValueType<void>::describe},
      // What the check of the store after the start found, or what its opening had to put right.
      {"store-check", &ValueType<std::string>::describe},
      // Start-up decided on the keychain, or its late answer is in (crypto::keychain_state_name).
      {"keychain-changed", &ValueType<std::string>::describe},
  };
  return events;
}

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
