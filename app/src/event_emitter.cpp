#include "app/src/event_emitter.h"

#include <nlohmann/json.hpp>

#include "app/src/models/permission_request.h"
#include "platform/shell/app_handle.h"

namespace lumadrift::app {

std::span<const CoreEvent> core_events() {
  static const CoreEvent events[] = {
      // The MCP manager's hook: {"server_id", "server_name", "tool_count"}.
      {"mcp-tools-changed"},
      // Raised by a chat turn, the sync engine and the skill watcher.
      {"chat-stream"},
      {"chat-complete"},
      // The rest of a chat turn's events, each with "conversation_id" (permission-resolved: only
      // "request_id").
      {"reasoning-started"},
      {"chat-stream-reasoning"},
      {"tool-call-started"},
      {"tool-call-completed"},
      {"chat-stream-image"},
      {"chat-error"},
      {"chat-warning"},
      {"generation-stopped"},
      // The automatic title of a conversation: {"conversation_id", "title"}.
      {"conversation-updated"},
      {"permission-resolved"},
      // The permission gate and the model's questions, each with "request_id" and
      // "conversation_id" (ask-user-resolved: only "request_id").
      {"permission-requested", &models::ValueType<models::PermissionRequestEvent>::describe},
      {"auto-review-decided"},
      {"ask-user-requested"},
      {"ask-user-resolved"},
      // An MCP server's question to the user: {"request_id", "server_name", "mode", "message",
      // "url" or "schema"}; resolved: only "request_id".
      {"mcp-elicitation-requested"},
      {"mcp-elicitation-resolved"},
      // The MCP servers of a chat turn: connected {"conversation_id", "server_ids"}; a server that
      // needs sign-in {"conversation_id", "server_id", "server_name"}; a running call's progress
      // {"conversation_id", "server_name", "tool_name", "progress", "total", "message"}.
      {"mcp-servers-connected"},
      {"mcp-auth-required"},
      {"mcp-tool-progress"},
      {"attachment-update"},
      // The pages and web search of a turn, each with "conversation_id" and "message_id".
      {"attachment-processing-started"},
      {"attachment-processing-complete"},
      {"search-decision-started"},
      {"search-decision-complete"},
      {"search-completed"},
      {"sync-locked"},
      {"sync-error", &models::ValueType<std::string>::describe},  // the error text
      {"sync-merged"},
      {"skills-changed"},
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
