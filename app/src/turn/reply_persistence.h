#pragma once
// Storing a chat turn's reply once its stream has ended: the assistant message (the one write that
// decides the turn's ending), then each generated image, reasoning segment, tool call and (for a
// turn with tools) text block, with a failure logged and counted, then the post-turn compaction
// is started after a turn that ended normally.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/src/models/message.h"
#include "app/src/state/app_state.h"
#include "app/src/storage/storage.h"
#include "app/src/turn/stream_accumulators.h"

namespace lumadrift::app {

// What the stream produced, worked out by the run.
struct StreamOutcome {
  std::string content;
  std::optional<std::string> reasoning;
  std::optional<int64_t> tokens;
  std::optional<std::string> stream_error;
  bool stream_failed = false;
  bool cancelled = false;
};

struct ReplyTarget {
  std::string conversation_id;
  std::string user_message_id;  // the parent of the reply
  std::optional<std::string> model_db_id;
  std::optional<std::string> assistant_db_id;
  std::shared_ptr<const McpToolServers> mcp_tool_servers;
};

struct StoredReply {
  models::Message message;
  size_t lost_steps = 0;  // process steps that could not be stored beside the message
};

// Stores the reply; throws the message write's error (nothing else is written then). After the
// message row nothing throws: steps that cannot be stored are logged and counted.
StoredReply store_reply(const AppState& state, const AppDirs& dirs, const ReplyTarget& target,
                        const StreamOutcome& outcome, StreamAccumulators& acc);

enum class DataUrlError { NotDataUrl, InvalidFormat, DecodeError };
struct DecodedDataUrl {
  std::string media_type;
  std::vector<uint8_t> bytes;
};
// "data:{type}[;...],{base64}": everything behind the first "," is decoded as standard base64.
std::variant<DecodedDataUrl, DataUrlError> parse_image_data_url(std::string_view url);

// Starts the compaction of the conversation's older context as a task of its own, not waited for.
void spawn_post_turn_compaction(const AppState& state, const std::string& conversation_id);

}  // namespace lumadrift::app
