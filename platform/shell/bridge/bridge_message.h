#pragma once
// Reading one message of the page's bridge script: {"cmd", "token", "id", "args", "options",
// "receiver"}, where "id" names the call for its answer, args and options are JSON texts the script
// made and "receiver" is true when the page's process can take a large answer in shared memory (see
// large_answer.h). A message without the view's token comes from a frame the bridge does not serve
// (a sub-frame sees the message handler too) and is refused.

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace lumadrift::shell {

// Deeper JSON is refused, so no reader or writer down the line recurses without bound.
inline constexpr int kBridgeJsonDepthLimit = 128;
// A call's name is at most this long, of letters, digits and "-": it goes back in the answer.
inline constexpr size_t kBridgeCallIdBytes = 64;

struct BridgeCall {
  std::string command;
  std::string id;
  std::shared_ptr<const nlohmann::json> args;     // an object or the value the page sent
  std::shared_ptr<const nlohmann::json> options;  // null when none
  bool receiver = false;
};

// `message` is the JSON of the posted object; throws lumadrift::Error with the rejection text.
BridgeCall read_bridge_message(std::string_view message, std::string_view token);

}  // namespace lumadrift::shell
