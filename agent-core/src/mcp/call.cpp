/*
 * Sends MCP requests to a server and repeats them while the server asks for more input. The tool,
 * resource and prompt calls each pick a method and the array its answer must hold, then hand over
 * to request_with_rounds. That loop sends each attempt through request_with_options, which waits,
 * passes progress on and cancels what it abandons. An "input_required" answer goes to
 * InputRounds::next, whose responses and state are put into the following attempt. The handler's
 * in-flight count stays raised for the whole loop, and the handler reads it to decide whether a
 * server's question may be shown.
 */
#include "agent-core/src/mcp/call.h"

#include <algorithm>

#include "platform/log/logger.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/timers.h"

namespace lumadrift::agent::mcp {

using nlohmann::json;
namespace proto = ::lumadrift::mcp;

namespace {

// Sends the server a cancellation notice when a request is abandoned before its answer.
class CancelOnDrop {
 public:
  CancelOnDrop(PeerHandle peer, json id) : peer_(std::move(peer)), id_(std::move(id)) {}
  ~CancelOnDrop() {
    // Any way out before disarm() sends the notice, including an exception thrown by the progress
    // callback.
    if (armed_) peer_->cancel_request(id_, "cancelled by user");
  }
  void disarm() { armed_ = false; }

 private:
  PeerHandle peer_;
  json id_;
  bool armed_ = true;
};

}  // namespace

json request_with_options(const PeerHandle& peer, const ProgressRegistry* registry, const std::string& method,
                          json params, const McpCallOptions& options, const ProgressCallback& on_progress,
                          const runtime::CancellationToken& token) {
  proto::RequestOptions ro;
  // The hard limit and the reset flag travel only with an idle limit; when timeout is empty, ro
  // keeps its own defaults for all three.
  if (options.timeout) {
    ro.idle = options.timeout;
    ro.hard = options.max_total_timeout;
    ro.reset_on_progress = options.reset_timeout_on_progress;
  }
  auto pending = peer->send_request(method, std::move(params), ro);
  CancelOnDrop guard(peer, pending.id());
  std::shared_ptr<ProgressChannel> channel;
  auto* reg = const_cast<ProgressRegistry*>(registry);
  if (reg) {
    channel = reg->register_token(pending.progress_token());
    // The channel calls this waker after it queues a report, so the loop below can hand reports
    // over while the request is still open.
    channel->set_waker(pending.waker());
  }
  struct Unregister {
    ProgressRegistry* reg;
    std::shared_ptr<ProgressChannel> channel;
    json token;
    ~Unregister() {
      if (!channel) return;
      // Closing comes before removal: it frees a sender blocked on a full queue, and a deliver()
      // that has already looked the channel up gets a failed send instead of waiting.
      channel->close();
      reg->remove(token);
    }
  } unregister{reg, channel, pending.progress_token()};
  auto drain = [&] {
    if (!channel) return;
    while (auto report = channel->try_recv()) {
      if (on_progress) on_progress(*report);
    }
  };
  while (true) {
    auto step = pending.wait(token);
    // Drained before the step is examined, so reports queued ahead of the final answer still reach
    // the caller.
    drain();
    if (step == proto::PendingRequest::Step::Done) break;
    if (step == proto::PendingRequest::Step::Cancelled) throw RequestError::cancelled("cancelled by user");
  }
  // The request has ended, so an error thrown by take() must not trigger a cancellation notice.
  guard.disarm();
  return pending.take();
}

std::pair<std::optional<json>, std::optional<std::string>> InputRounds::next(const LumaDriftClientHandler* handler,
                                                                             const json& answer,
                                                                             const runtime::CancellationToken& token) {
  rounds += 1;
  // The count rises with each "input_required" answer, so the tenth one throws and a call makes at
  // most ten requests.
  if (rounds >= kMaxRounds) throw RequestError::too_many_rounds(kMaxRounds);
  const bool has_requests = answer.contains("inputRequests") && answer["inputRequests"].is_object();
  const bool has_state = answer.contains("requestState") && answer["requestState"].is_string();
  if (!has_requests && !has_state) throw RequestError::unexpected_response();
  if (!handler) throw RequestError::server({-32600, "the server asked for input this client cannot provide here", {}});
  std::optional<std::string> state;
  if (has_state) state = answer["requestState"].get<std::string>();
  if (has_requests && !answer["inputRequests"].empty()) {
    waits = 0;
    return {handler->fulfill_input_requests(answer["inputRequests"]), state};
  }
  if (state) {
    // The wait doubles over rounds that bring only a state: 50, 100, 200 ms, then 400 cut to 250.
    // Capping the exponent at 3 keeps the shift in range, and a round with questions sets the
    // count back to 0.
    auto wait =
        std::min(std::chrono::milliseconds(50) * (1u << std::min<uint32_t>(waits, 3)), std::chrono::milliseconds(250));
    if (!runtime::sleep(wait, token)) throw RequestError::cancelled("cancelled by user");
    waits += 1;
  }
  return {std::nullopt, state};
}

json request_with_rounds(const PeerHandle& peer, const ProgressRegistry* registry,
                         const LumaDriftClientHandler* handler, const std::string& method, const json& params,
                         const std::string& member, const McpCallOptions& options, const ProgressCallback& on_progress,
                         const runtime::CancellationToken& token) {
  // The server may put questions to the user while this request runs, and only then.
  std::optional<LumaDriftClientHandler::CallScope> in_flight;
  if (handler) in_flight.emplace(handler->calls_in_flight());
  InputRounds rounds;
  std::optional<json> responses;
  std::optional<std::string> state;
  while (true) {
    // Each attempt starts again from the caller's params. Whatever next() left empty is omitted,
    // so old responses or an old state are not sent twice.
    json request = params.is_object() ? params : json::object();
    if (responses) request["inputResponses"] = *responses;
    if (state) request["requestState"] = *state;
    json answer = request_with_options(peer, registry, method, std::move(request), options, on_progress, token);
    if (answer.is_object() && answer.value("resultType", std::string()) == "input_required") {
      std::tie(responses, state) = rounds.next(handler, answer, token);
      continue;
    }
    if (!answer.is_object() || !answer.contains(member) || !answer[member].is_array())
      throw RequestError::unexpected_response();
    return answer;
  }
}

json call_tool_with_options(const PeerHandle& peer, const ProgressRegistry* registry,
                            const LumaDriftClientHandler* handler, const json& params, const McpCallOptions& options,
                            const ProgressCallback& on_progress, const runtime::CancellationToken& token) {
  return request_with_rounds(peer, registry, handler, "tools/call", params, "content", options, on_progress, token);
}

json read_resource_with_options(const PeerHandle& peer, const LumaDriftClientHandler& handler, const std::string& uri,
                                const McpCallOptions& options, const runtime::CancellationToken& token) {
  // With no callback the reports are still drained and dropped, which keeps the queue from filling
  // up and blocking the sender.
  return request_with_rounds(peer, handler.progress().get(), &handler, "resources/read", json{{"uri", uri}}, "contents",
                             options, nullptr, token);
}

json get_prompt_with_options(const PeerHandle& peer, const LumaDriftClientHandler& handler, const json& params,
                             const McpCallOptions& options, const runtime::CancellationToken& token) {
  return request_with_rounds(peer, handler.progress().get(), &handler, "prompts/get", params, "messages", options,
                             nullptr, token);
}

}  // namespace lumadrift::agent::mcp
