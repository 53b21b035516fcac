#pragma once
// The state of one chat turn's stream and the callback that fills it.
//
// The driver calls the callback on the turn's own thread, one chunk at a time, and the run reads
// the accumulators only after the driver has returned, so the state needs no lock. Text, reasoning
// and tool calls are cut into segments at each change between them; each segment takes a number
// from one display-order counter, which the stored process steps keep.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/src/agent/chat_message.h"
#include "app/src/events/event_emitter.h"
#include "app/src/turn/tool_display.h"
#include "platform/runtime/cancellation.h"

namespace lumadrift::app {

struct StreamedToolCall {
  int32_t display_order = 0;
  std::string tool_name;  // the stored name (resolve_tool_display)
  std::string tool_input;
  std::optional<std::string> tool_output;
  std::optional<std::string> call_id;
  std::string provider_id;  // the id the provider gave the call; some reuse one in every round
};

struct StreamAccumulators {
  std::string full_content;
  std::string full_reasoning;
  std::vector<std::string> images;  // generated images' URLs, arrival order, exact duplicates left out
  bool in_reasoning = false;
  std::atomic<int32_t> display_order{0};
  // The open text segment is the tail of full_content from here: the text is held once.
  size_t segment_start = 0;
  std::string_view current_segment() const { return std::string_view(full_content).substr(segment_start); }
  std::vector<std::pair<int32_t, std::string>> content_blocks;
  std::vector<std::pair<int32_t, std::string>> thinking_segments;
  std::string current_reasoning;
  int32_t reasoning_display_order = -1;
  // By a key unique in the turn: the provider's id, or a fresh one when the provider already used
  // that id earlier in the turn. The events and the stored row carry the key.
  std::map<std::string, StreamedToolCall> tool_calls;

  int32_t take_display_order() { return display_order.fetch_add(1); }
  // Moves the open text segment into content_blocks under a new number, unless it is blank.
  void flush_text_segment();
  // Moves the open reasoning segment into thinking_segments under the number it started with.
  void flush_reasoning_segment();
  // Records a new call and returns its key.
  std::string add_tool_call(StreamedToolCall call);
  // The earliest call of that provider id still without a result, or none.
  StreamedToolCall* open_tool_call(std::string_view provider_id, std::string* key);
};

// The chat turn's chunk callback: updates the accumulators and emits the streaming events
// ("chat-stream", "reasoning-started", "chat-stream-reasoning", "tool-call-started",
// "tool-call-completed", "chat-stream-image"). Answers false once the turn's token is cancelled.
class StreamChunkHandler {
 public:
  StreamChunkHandler(std::shared_ptr<StreamAccumulators> acc, EventEmitter emit, std::string conversation_id,
                     runtime::CancellationToken cancel, std::shared_ptr<const McpToolServers> mcp_tool_servers);

  bool operator()(std::string text, StreamChunkType chunk);

 private:
  std::shared_ptr<StreamAccumulators> acc_;
  EventEmitter emit_;
  std::string conversation_id_;
  runtime::CancellationToken cancel_;
  std::shared_ptr<const McpToolServers> servers_;
};

}  // namespace lumadrift::app
