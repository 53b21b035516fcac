/*
 * Turns the chunks of a model's stream into ordered segments and, at the same time, into events
 * for the listener. The handler is called once per chunk and writes to accumulators it shares with
 * their other holders. Starting reasoning closes the open text, and a tool call closes both, so
 * that the display orders follow the stream. A segment still open when the stream ends stays in
 * the accumulators, where store_reply collects it.
 */
#include "app/src/turn/stream_accumulators.h"

#include <nlohmann/json.hpp>

#include "agent-core/src/providers/thinking.h"
#include "platform/base/utf8.h"
#include "platform/base/uuid.h"
#include "platform/log/logger.h"

namespace lumadrift::app {
namespace {

bool blank(std::string_view text) { return utf8::trim_white_space(text).empty(); }

}  // namespace

void StreamAccumulators::flush_text_segment() {
  const std::string_view segment = current_segment();
  if (blank(segment)) return;
  content_blocks.emplace_back(take_display_order(), std::string(segment));
  // The next segment begins behind the text just stored: after "abc" from position 0 the start is
  // 3. A blank segment returns earlier and leaves the start alone, so its white space goes to the
  // front of the next one.
  segment_start = full_content.size();
}

void StreamAccumulators::flush_reasoning_segment() {
  if (blank(current_reasoning)) return;
  // The order was taken when the reasoning began. A negative one means none was assigned, and the
  // text is then cleared without becoming a segment.
  if (reasoning_display_order >= 0) thinking_segments.emplace_back(reasoning_display_order, current_reasoning);
  current_reasoning.clear();
}

std::string StreamAccumulators::add_tool_call(StreamedToolCall call) {
  std::string key = call.provider_id;
  // emplace leaves an existing entry alone, so a repeated provider id would lose the second call;
  // a missing or taken id gets a fresh UUID instead.
  if (key.empty() || tool_calls.contains(key)) key = uuid_v7();
  tool_calls.emplace(key, std::move(call));
  return key;
}

// Among the calls with this provider id that have no output yet, the one with the lowest display
// order is chosen. If calls 2 and 5 share an id, the first result goes to 2 and the next to 5.
// Without a match the result is null and `key` is left untouched.
StreamedToolCall* StreamAccumulators::open_tool_call(std::string_view provider_id, std::string* key) {
  StreamedToolCall* found = nullptr;
  for (auto& [k, call] : tool_calls) {
    if (call.provider_id != provider_id || call.tool_output) continue;
    if (found && found->display_order < call.display_order) continue;
    found = &call;
    *key = k;
  }
  return found;
}

// A null server list is replaced by an empty one, so servers_ can be dereferenced without a check.
StreamChunkHandler::StreamChunkHandler(std::shared_ptr<StreamAccumulators> acc, EventEmitter emit,
                                       std::string conversation_id, runtime::CancellationToken cancel,
                                       std::shared_ptr<const McpToolServers> mcp_tool_servers)
    : acc_(std::move(acc)),
      emit_(std::move(emit)),
      conversation_id_(std::move(conversation_id)),
      cancel_(std::move(cancel)),
      servers_(mcp_tool_servers ? std::move(mcp_tool_servers) : std::make_shared<const McpToolServers>()) {}

bool StreamChunkHandler::operator()(std::string text, StreamChunkType chunk) {
  using nlohmann::json;
  // Tested before the chunk is applied, so one that arrives after the cancel changes nothing and
  // emits nothing.
  if (cancel_.is_cancelled()) {
    LD_LOG_INFO("🛑 [agent_streaming] Generation cancelled, stopping stream");
    return false;
  }
  StreamAccumulators& acc = *acc_;
  const auto emit = [&](std::string_view event, json payload) {
    payload["conversation_id"] = conversation_id_;
    emit_(event, payload);
  };

  if (std::holds_alternative<StreamChunkType::Text>(chunk.kind)) {
    acc.full_content += text;
    emit("chat-stream", json{{"content", std::move(text)}});
  } else if (std::holds_alternative<StreamChunkType::Reasoning>(chunk.kind)) {
    // exchange sets the flag and returns its old value, so this runs only for the first chunk of a
    // reasoning segment. The text is flushed first so that it gets the lower order.
    if (!std::exchange(acc.in_reasoning, true)) {
      acc.flush_text_segment();
      acc.reasoning_display_order = acc.take_display_order();
      emit("reasoning-started", json::object());
    }
    acc.full_reasoning += text;
    acc.current_reasoning += text;
    emit("chat-stream-reasoning", json{{"content", std::move(text)}});
  } else if (auto* call = std::get_if<StreamChunkType::ToolCall>(&chunk.kind)) {
    // Both flushes must come before the call takes its order: text flushed as 3 is followed by the
    // call as 4.
    acc.flush_reasoning_segment();
    acc.in_reasoning = false;
    acc.flush_text_segment();
    const int32_t order = acc.take_display_order();
    ToolDisplay display = resolve_tool_display(call->info.name, call->info.input, *servers_);
    // The accumulators keep the stored name while the event carries the display name. The input is
    // copied here because the event moves it away.
    const std::string key = acc.add_tool_call(StreamedToolCall{order, std::move(display.stored_name), display.input,
                                                               std::nullopt, call->info.call_id, call->info.id});
    emit("tool-call-started", json{{"tool_call_id", key},
                                   {"tool_name", std::move(display.display_name)},
                                   {"tool_input", std::move(display.input)}});
  } else if (auto* result = std::get_if<StreamChunkType::ToolResult>(&chunk.kind)) {
    std::string key;
    StreamedToolCall* open = acc.open_tool_call(result->id, &key);
    // A result that matches no open call is ignored and the stream goes on.
    if (!open) return true;
    // Setting the output is what closes the call, so open_tool_call will not find it again.
    open->tool_output = result->output;
    emit("tool-call-completed", json{{"tool_call_id", key},
                                     {"tool_name", mcp_display_name_from_stored(open->tool_name, *servers_)},
                                     {"tool_input", open->tool_input},
                                     {"tool_output", std::move(result->output)}});
  } else if (auto* image = std::get_if<StreamChunkType::Image>(&chunk.kind)) {
    // The same image twice is shown once; two different images of similar size are both kept.
    for (const std::string& known : acc.images) {
      if (known == image->url) {
        LD_LOG_INFO("🖼️ [streaming] Skipping duplicate image ({} bytes, same as an earlier one)",
                    image->url.size());
        return true;
      }
    }
    acc.images.push_back(image->url);
    emit("chat-stream-image", json{{"image_url", std::move(image->url)}});
  }
  return true;
}

}  // namespace lumadrift::app
