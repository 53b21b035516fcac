#pragma once
// Peer: the client side of one MCP connection. It numbers requests, matches responses to them,
// enforces per-request time limits (an idle limit that progress can restart and a hard limit), and
// hands the server's requests and notifications to a ClientHandler. Copies of the shared_ptr are the
// "peer handle"; a Session owns the connection and closes it when its last holder lets it go.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "platform/mcp/errors.h"
#include "platform/mcp/transport.h"
#include "platform/runtime/cancellation.h"

namespace lumadrift::mcp {

inline constexpr const char* kProtocol2025 = "2025-11-25";
inline constexpr const char* kProtocol2026 = "2026-07-28";

// The client's side of the server's requests and notifications. Each server request runs in a task
// of its own with a token that the server's "notifications/cancelled" fires; notifications are
// handed over one at a time, in the order they arrived.
class ClientHandler {
 public:
  using RequestOutcome = std::variant<nlohmann::json, ErrorObject>;
  virtual ~ClientHandler() = default;
  // The "initialize" parameters: protocolVersion, capabilities, clientInfo.
  virtual nlohmann::json client_info() const = 0;
  virtual RequestOutcome handle_request(const std::string& method, const nlohmann::json& params,
                                        const runtime::CancellationToken& cancelled) = 0;
  virtual void handle_notification(const std::string& method, const nlohmann::json& params) = 0;
};

struct RequestOptions {
  std::optional<std::chrono::nanoseconds> idle;  // longest wait; restarted by progress when reset
  std::optional<std::chrono::nanoseconds> hard;  // whole request, never restarted
  bool reset_on_progress = false;
};

class Peer;

// The notification stream of an acknowledged "subscriptions/listen" (stateless revision). Tagged
// notifications are buffered (64); a full buffer ends the subscription as lagged.
class Subscription {
 public:
  // The next notification ({"method", "params"}), or nullopt when the subscription ended (see
  // end_reason) or `token` was cancelled. Throws RequestError when the server broke its rules.
  std::optional<nlohmann::json> next(const runtime::CancellationToken& token);
  std::string end_reason() const;

  struct State;
  explicit Subscription(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};

namespace detail {
struct RequestState {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  bool woken = false;
  std::optional<nlohmann::json> result;
  std::optional<RequestError> error;
  std::chrono::steady_clock::time_point started;
  std::chrono::steady_clock::time_point last_progress;
};
}  // namespace detail

// One request on its way. Dropping it before the answer forgets the request (no notice is sent;
// callers that want the server told send "notifications/cancelled" themselves).
class PendingRequest {
 public:
  enum class Step { Done, Woken, Cancelled };

  PendingRequest(std::shared_ptr<Peer> peer, nlohmann::json id, RequestOptions options,
                 std::shared_ptr<detail::RequestState> state);
  PendingRequest(PendingRequest&&) noexcept = default;
  PendingRequest& operator=(PendingRequest&&) noexcept = default;
  ~PendingRequest();

  const nlohmann::json& id() const { return id_; }
  // The progress token the request carries in its "_meta".
  const nlohmann::json& progress_token() const { return id_; }

  // Waits until the answer arrives (or a time limit ends the request: the server is told and the
  // request fails with the time-out error), wake() is called, or `token` is cancelled.
  Step wait(const runtime::CancellationToken& token);
  // Makes a waiting (or the next) wait() return Woken.
  void wake();
  // wake() as a callable that stays safe to call after this request is gone.
  std::function<void()> waker() const;
  // The result, or throws the request's RequestError. Only after wait() returned Done.
  nlohmann::json take();

 private:
  std::shared_ptr<Peer> peer_;
  nlohmann::json id_;
  RequestOptions options_;
  std::shared_ptr<detail::RequestState> state_;
};

class Peer : public std::enable_shared_from_this<Peer> {
 public:
  static std::shared_ptr<Peer> create(std::unique_ptr<Transport> transport, std::shared_ptr<ClientHandler> handler);
  ~Peer();

  // Starts the transport's reading.
  void start();

  // The classic start-up: "initialize" (with the handler's client info), then
  // "notifications/initialized". Throws RequestError.
  void initialize(const runtime::CancellationToken& token = {}, std::optional<std::chrono::nanoseconds> limit = {});
  // The "server/discover" start-up of the stateless revision, offering `version`. Throws RequestError
  // (the time-out error when no answer came within `limit`).
  void discover(const std::string& version, std::chrono::nanoseconds limit,
                const runtime::CancellationToken& token = {});

  // Sends a request; the library fills "_meta" (progress token, and in the stateless revision the
  // version, client info and capabilities). Throws RequestError when it cannot be sent.
  PendingRequest send_request(const std::string& method, nlohmann::json params, RequestOptions options = {});
  // send_request and wait for the result. Throws RequestError; a cancelled token gives Cancelled.
  nlohmann::json request(const std::string& method, nlohmann::json params, RequestOptions options = {},
                         const runtime::CancellationToken& token = {});
  void notify(const std::string& method, nlohmann::json params);
  // Tells the server that the request `id` is abandoned ("notifications/cancelled"), from a task of
  // its own: the caller never waits for the server to take it.
  void cancel_request(const nlohmann::json& id, const std::string& reason);
  // Opens "subscriptions/listen" with `filter` and waits for its acknowledgement (at most `limit`).
  // Throws RequestError on refusal; the request is then cancelled with the reason.
  std::shared_ptr<Subscription> listen(const nlohmann::json& filter, std::chrono::nanoseconds limit,
                                       const runtime::CancellationToken& token = {});

  // The server's start-up answer: "protocolVersion", "capabilities", "serverInfo" (when reported),
  // "instructions"; nullopt before the start-up.
  std::optional<nlohmann::json> server_info() const;
  std::string protocol_version() const;
  bool stateless() const;
  bool is_closed() const;
  // Ends the connection: every waiting request fails with "Transport closed".
  void close();

  // Observes progress tokens for the time limits; called by the message loop.
  void on_message(nlohmann::json message);

 private:
  friend class PendingRequest;
  Peer(std::unique_ptr<Transport> transport, std::shared_ptr<ClientHandler> handler);

  void fail_request(const nlohmann::json& id, RequestError error);
  void on_closed(const std::string& reason);
  void forget(const nlohmann::json& id);
  void dispatch(nlohmann::json message);
  void serve_request(nlohmann::json message);
  // Sends from a task of its own (the reader never waits on the transport's writes).
  void send_detached(nlohmann::json message);
  void queue_notification(std::string method, nlohmann::json params);
  void drain_notifications();
  void send_cancelled(const nlohmann::json& id, const std::string& reason);
  bool route_subscription(const nlohmann::json& message);
  nlohmann::json request_meta() const;

  std::unique_ptr<Transport> transport_;
  std::shared_ptr<ClientHandler> handler_;

  mutable std::mutex mutex_;
  bool closed_ = false;
  int64_t next_id_ = 1;
  std::map<std::string, std::shared_ptr<detail::RequestState>> pending_;       // by id text
  std::map<std::string, runtime::CancellationToken> incoming_;                 // server requests, by id text
  std::map<std::string, std::shared_ptr<Subscription::State>> subscriptions_;  // by listen request id text
  std::optional<nlohmann::json> server_info_;
  std::string protocol_version_;
  bool stateless_ = false;

  std::mutex notify_mutex_;
  std::deque<std::pair<std::string, nlohmann::json>> notifications_;
  bool draining_ = false;
};

// The running connection: owns the peer's transport and ends it when the last holder lets it go.
class Session {
 public:
  explicit Session(std::shared_ptr<Peer> peer) : peer_(std::move(peer)) {}
  ~Session() { peer_->close(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  const std::shared_ptr<Peer>& peer() const { return peer_; }
  const runtime::CancellationToken& token() const { return token_; }

 private:
  std::shared_ptr<Peer> peer_;
  runtime::CancellationToken token_;
};

}  // namespace lumadrift::mcp
