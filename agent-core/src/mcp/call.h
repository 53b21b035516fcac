#pragma once
// Calls with per-call options: an idle limit that progress may restart, a hard limit, progress
// reports handed to the caller, the "input_required" rounds of the stateless revision, and a
// cancellation notice to the server when the caller stops waiting.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "agent-core/src/mcp/handler.h"
#include "platform/mcp/peer.h"

namespace lumadrift::agent::mcp {

using PeerHandle = std::shared_ptr<::lumadrift::mcp::Peer>;
using RequestError = ::lumadrift::mcp::RequestError;

struct McpCallOptions {
  std::optional<std::chrono::nanoseconds> timeout = std::chrono::seconds(30);
  std::optional<std::chrono::nanoseconds> max_total_timeout = std::chrono::seconds(600);
  bool reset_timeout_on_progress = true;
};

using ProgressCallback = std::function<void(const nlohmann::json& report)>;

// One request under the options; progress reports go to `on_progress` (only with a registry).
// Throws RequestError; a cancelled `token` sends "notifications/cancelled" ("cancelled by user")
// and throws the cancelled kind.
nlohmann::json request_with_options(const PeerHandle& peer, const ProgressRegistry* registry, const std::string& method,
                                    nlohmann::json params, const McpCallOptions& options,
                                    const ProgressCallback& on_progress, const runtime::CancellationToken& token = {});

struct InputRounds {
  size_t rounds = 0;
  uint32_t waits = 0;
  static constexpr size_t kMaxRounds = 10;

  // The "inputResponses" (absent when empty) and "requestState" for the next request.
  std::pair<std::optional<nlohmann::json>, std::optional<std::string>> next(
      const LumaDriftClientHandler* handler, const nlohmann::json& answer,
      const runtime::CancellationToken& token = {});
};

// A request with input rounds: repeats `method` until its answer is not "input_required", and
// checks the final answer holds `member` as an array. Throws RequestError.
nlohmann::json request_with_rounds(const PeerHandle& peer, const ProgressRegistry* registry,
                                   const LumaDriftClientHandler* handler, const std::string& method,
                                   const nlohmann::json& params, const std::string& member,
                                   const McpCallOptions& options, const ProgressCallback& on_progress,
                                   const runtime::CancellationToken& token = {});

nlohmann::json call_tool_with_options(const PeerHandle& peer, const ProgressRegistry* registry,
                                      const LumaDriftClientHandler* handler, const nlohmann::json& params,
                                      const McpCallOptions& options, const ProgressCallback& on_progress,
                                      const runtime::CancellationToken& token = {});
nlohmann::json read_resource_with_options(const PeerHandle& peer, const LumaDriftClientHandler& handler,
                                          const std::string& uri, const McpCallOptions& options,
                                          const runtime::CancellationToken& token = {});
nlohmann::json get_prompt_with_options(const PeerHandle& peer, const LumaDriftClientHandler& handler,
                                       const nlohmann::json& params, const McpCallOptions& options,
                                       const runtime::CancellationToken& token = {});

}  // namespace lumadrift::agent::mcp
