/*
 * Runs the client side of a JSON-RPC connection to an MCP server over a pluggable transport.
 * Outgoing calls register shared state under an id, send, and block on that state's condition
 * variable; the transport's callbacks lead to dispatch(), which matches answers, progress and
 * cancellations to that state, feeds subscriptions, or hands server requests and notifications to
 * the handler. One mutex guards the id maps and negotiated settings, and each request or
 * subscription state has its own. Call start() before sending, then initialize() or discover() to
 * settle the protocol version. Closing settles whatever is still waiting.
 */
#include "platform/mcp/peer.h"

#include <exception>

#include "platform/log/logger.h"
#include "platform/runtime/runtime.h"

namespace lumadrift::mcp {

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// Ids are keyed by their serialized JSON, so the number 1 gives the key 1 and the string "1" gives
// a key with quotes; the two never collide in the maps.
std::string key_of(const json& id) { return id.dump(); }

// The match is exact against a fixed list, so a server that answers with any other version makes
// initialize() fail.
bool supported_initialize_version(const std::string& version) {
  return version == kProtocol2025 || version == "2025-06-18" || version == "2025-03-26" || version == "2024-11-05";
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// PendingRequest

PendingRequest::PendingRequest(std::shared_ptr<Peer> peer, json id, RequestOptions options,
                               std::shared_ptr<detail::RequestState> state)
    : peer_(std::move(peer)), id_(std::move(id)), options_(options), state_(std::move(state)) {}

// Unregisters the request if it is still pending, which also lets the transport abandon it. After
// an answer the map entry is already gone and forget() does nothing. The null checks skip an
// object whose pointers have been moved out.
PendingRequest::~PendingRequest() {
  if (peer_ && state_) peer_->forget(id_);
}

// Interrupts a wait() without settling the request. The flag stays set until a wait() consumes it,
// so a wake that arrives before the wait starts is not lost; several wakes before that collapse
// into one Step::Woken.
void PendingRequest::wake() {
  {
    std::lock_guard lock(state_->mutex);
    state_->woken = true;
  }
  state_->cv.notify_all();
}

// The returned callable holds a weak reference, so it may outlive the request; once the state is
// gone, calling it does nothing.
std::function<void()> PendingRequest::waker() const {
  std::weak_ptr<detail::RequestState> weak = state_;
  return [weak] {
    if (auto state = weak.lock()) {
      {
        std::lock_guard lock(state->mutex);
        state->woken = true;
      }
      state->cv.notify_all();
    }
  };
}

// Blocks until the request settles, is woken, is cancelled or runs out of time. A timeout is
// returned as Step::Done with the error stored, so the caller meets it as an exception from
// take(). Woken and Cancelled leave the request pending, and wait() may be called again.
PendingRequest::Step PendingRequest::wait(const runtime::CancellationToken& token) {
  auto state = state_;
  // Registered before the state's mutex is taken below, because the callback locks that same
  // mutex. Locking before notifying means a cancellation cannot slip in between the loop's token
  // check and its wait.
  auto registration = token.on_cancel([state] {
    std::lock_guard lock(state->mutex);
    state->cv.notify_all();
  });
  std::optional<std::pair<std::string, std::chrono::nanoseconds>> expired;
  {
    std::unique_lock lock(state->mutex);
    while (true) {
      // The order of these checks sets the priority: an answer that has arrived wins over a wake,
      // and a wake wins over cancellation and timeouts.
      if (state->done) return Step::Done;
      if (state->woken) {
        state->woken = false;
        return Step::Woken;
      }
      if (token.is_cancelled()) return Step::Cancelled;
      std::optional<Clock::time_point> idle_at, hard_at;
      // Deadlines are worked out afresh on every pass because progress can move the idle one. With
      // idle 30 s, hard 60 s and reset_on_progress, progress at 25 s moves the idle deadline to 55
      // s; progress at 50 s moves it to 80 s, and the hard limit at 60 s then comes first.
      if (options_.idle)
        idle_at = (options_.reset_on_progress ? state->last_progress : state->started) + *options_.idle;
      if (options_.hard) hard_at = state->started + *options_.hard;
      const auto now = Clock::now();
      // The hard limit is tested first, so when both deadlines have passed, the total timeout is
      // the one reported.
      if (hard_at && now >= *hard_at) {
        expired.emplace("maximum total timeout exceeded", *options_.hard);
      } else if (idle_at && now >= *idle_at) {
        expired.emplace("request timeout", *options_.idle);
      }
      if (expired) {
        // Marking the state done under its lock makes the timeout final: an answer racing with it
        // finds done set and is dropped by dispatch().
        state->done = true;
        state->error = RequestError::timeout(expired->second);
        break;
      }
      if (!idle_at && !hard_at) {
        // With neither limit set, the wait lasts until an answer, a wake, a cancellation or the
        // closing of the connection notifies it.
        state->cv.wait(lock);
      } else {
        Clock::time_point until = idle_at && hard_at ? std::min(*idle_at, *hard_at) : (idle_at ? *idle_at : *hard_at);
        state->cv.wait_until(lock, until);
      }
    }
  }
  // Runs after the state's lock is released, since forget() takes the peer's mutex and the two are
  // nested elsewhere in the order peer first, state second.
  peer_->forget(id_);
  peer_->send_cancelled(id_, expired->first);
  return Step::Done;
}

// Throws the stored error or returns a copy of the result. It must not be called before wait() has
// returned Step::Done.
json PendingRequest::take() {
  std::lock_guard lock(state_->mutex);
  if (!state_->done) throw Error("take before the answer");
  if (state_->error) throw *state_->error;
  return state_->result.value_or(json::object());
}

// ---------------------------------------------------------------------------------------------------
// Subscription

struct Subscription::State {
  std::mutex mutex;
  std::condition_variable cv;
  json id;
  // Starts as the requested filter and is replaced by the acknowledged one, which may be narrower;
  // notifications are then checked against the latter.
  json filter;
  bool acknowledged = false;
  bool ended = false;
  std::string end_reason;
  // Set when the stream ends in failure. An end without an error makes next() return nullopt
  // instead of throwing.
  std::optional<RequestError> error;
  std::deque<json> buffer;
};

// Returns the next notification as an object with method and params, blocking while the stream is
// open and the buffer is empty. An empty result means that the stream ended without an error or
// that the token was cancelled.
std::optional<json> Subscription::next(const runtime::CancellationToken& token) {
  auto state = state_;
  auto registration = token.on_cancel([state] {
    std::lock_guard lock(state->mutex);
    state->cv.notify_all();
  });
  std::unique_lock lock(state->mutex);
  state->cv.wait(lock, [&] { return !state->buffer.empty() || state->ended || token.is_cancelled(); });
  // Buffered items are handed out before an end or a cancellation is looked at. If the stream ends
  // with three items waiting, three more calls return them and the fourth reports the end.
  if (!state->buffer.empty()) {
    json out = std::move(state->buffer.front());
    state->buffer.pop_front();
    return out;
  }
  if (state->error) throw *state->error;
  return std::nullopt;
}

// Empty until the stream has ended, then a short text such as "graceful", "abrupt" or "lagged
// (64)".
std::string Subscription::end_reason() const {
  std::lock_guard lock(state_->mutex);
  return state_->end_reason;
}

namespace {

// Checks that the server acknowledged no more than was asked for; less is accepted. If only
// toolsListChanged was requested, an acknowledgment that also sets promptsListChanged to true
// fails, while an empty object passes.
bool filter_covers(const json& requested, const json& acknowledged) {
  if (!acknowledged.is_object()) return false;
  for (auto it = acknowledged.begin(); it != acknowledged.end(); ++it) {
    if (it.key() == "resourceSubscriptions") {
      if (!it->is_array()) return false;
      // Each acknowledged URI must appear in the requested list by exact comparison; a request
      // without such a list is treated as having an empty one.
      for (const auto& uri : *it) {
        bool listed = false;
        for (const auto& r : requested.value("resourceSubscriptions", json::array())) listed = listed || r == uri;
        if (!listed) return false;
      }
    } else if (it->is_boolean() && it->get<bool>() && !requested.value(it.key(), false)) {
      return false;
    }
  }
  return true;
}

// Tells whether an acknowledged subscription may carry this method. The list-changed kinds need
// their flag set to true, and methods not named here pass.
bool notification_in_filter(const std::string& method, const json& filter) {
  if (method == "notifications/tools/list_changed") return filter.value("toolsListChanged", false);
  if (method == "notifications/prompts/list_changed") return filter.value("promptsListChanged", false);
  if (method == "notifications/resources/list_changed") return filter.value("resourcesListChanged", false);
  if (method == "notifications/resources/updated") return filter.contains("resourceSubscriptions");
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Peer

std::shared_ptr<Peer> Peer::create(std::unique_ptr<Transport> transport, std::shared_ptr<ClientHandler> handler) {
  // Peers are created under a shared_ptr because start() and the background tasks call
  // shared_from_this(). make_shared is not used, as the constructor is called directly here.
  return std::shared_ptr<Peer>(new Peer(std::move(transport), std::move(handler)));
}

Peer::Peer(std::unique_ptr<Transport> transport, std::shared_ptr<ClientHandler> handler)
    : transport_(std::move(transport)), handler_(std::move(handler)) {}

// No PendingRequest can still be waiting at this point, since each one holds a shared_ptr to its
// peer.
Peer::~Peer() {
  if (transport_) transport_->close();
}

// Connects the transport's callbacks to this peer. They capture weak pointers because the peer
// owns the transport: strong ones stored there would form a cycle and keep both alive. An event
// that arrives after the peer is gone is ignored.
void Peer::start() {
  std::weak_ptr<Peer> weak = shared_from_this();
  TransportEvents events;
  events.on_message = [weak](json message) {
    if (auto self = weak.lock()) self->on_message(std::move(message));
  };
  events.on_request_failed = [weak](const json& id, RequestError error) {
    if (auto self = weak.lock()) self->fail_request(id, std::move(error));
  };
  events.on_closed = [weak](const std::string& reason) {
    if (auto self = weak.lock()) self->on_closed(reason);
  };
  transport_->start(std::move(events));
}

// Builds the metadata that every request carries in stateless mode, where version, client info and
// capabilities travel with each message. After an initialize() handshake it is empty.
json Peer::request_meta() const {
  // Caller holds mutex_.
  if (!stateless_) return json::object();
  // Runs with mutex_ held, so client_info() must not call back into peer methods that lock it.
  json info = handler_ ? handler_->client_info() : json::object();
  return json{{"io.modelcontextprotocol/protocolVersion", protocol_version_},
              {"io.modelcontextprotocol/clientInfo", info.value("clientInfo", json::object())},
              {"io.modelcontextprotocol/clientCapabilities", info.value("capabilities", json::object())}};
}

// Registers and sends a request without waiting for the answer. Throws if the peer is closed or
// the transport refuses the message; in the second case the registration is undone first.
PendingRequest Peer::send_request(const std::string& method, json params, RequestOptions options) {
  auto state = std::make_shared<detail::RequestState>();
  json id;
  json message;
  {
    std::lock_guard lock(mutex_);
    // Checked under the same lock that adds the entry. on_closed() sets the flag and empties the
    // map under this lock, so no request can be added after that and wait for an answer that will
    // not come.
    if (closed_) throw RequestError::closed();
    id = next_id_++;
    // Params that are not an object, null included, are replaced by an empty object so that _meta
    // has a place to go.
    if (!params.is_object()) params = json::object();
    json& meta = params["_meta"];
    if (!meta.is_object()) meta = json::object();
    const json extra = request_meta();
    // These keys overwrite entries of the same name in the caller's _meta; its other entries are
    // kept.
    for (auto it = extra.begin(); it != extra.end(); ++it) meta[it.key()] = it.value();
    // The request id doubles as the progress token, which lets dispatch() find the pending entry
    // from a progress notification.
    meta["progressToken"] = id;
    message = json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
    state->started = state->last_progress = Clock::now();
    // Must happen before the send, because the answer can arrive on another thread before send()
    // returns and would be dropped if no entry existed.
    pending_[key_of(id)] = state;
  }
  try {
    transport_->send(message);
  } catch (...) {
    forget(id);
    throw;
  }
  return PendingRequest(shared_from_this(), id, options, state);
}

// Sends a request and blocks for its result. Errors from the server, timeouts and closure come out
// of take() as exceptions.
json Peer::request(const std::string& method, json params, RequestOptions options,
                   const runtime::CancellationToken& token) {
  auto pending = send_request(method, std::move(params), options);
  while (true) {
    switch (pending.wait(token)) {
      case PendingRequest::Step::Done: return pending.take();
      case PendingRequest::Step::Woken: continue;
      case PendingRequest::Step::Cancelled:
        // Tells the server to stop; the throw then destroys the pending object, whose destructor
        // unregisters the id.
        send_cancelled(pending.id(), "cancelled by caller");
        throw RequestError::cancelled("cancelled by caller");
    }
  }
}

void Peer::notify(const std::string& method, json params) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) throw RequestError::closed();
  }
  json message{{"jsonrpc", "2.0"}, {"method", method}};
  // Null params leave the member out of the message altogether.
  if (!params.is_null()) message["params"] = std::move(params);
  transport_->send(message);
}

// Opens a subscription and blocks for at most the limit until the server acknowledges it. The
// listen request is tracked in subscriptions_ rather than pending_, so its answer and its
// notifications go through route_subscription().
std::shared_ptr<Subscription> Peer::listen(const json& filter, std::chrono::nanoseconds limit,
                                           const runtime::CancellationToken& token) {
  auto state = std::make_shared<Subscription::State>();
  state->filter = filter;
  json id;
  {
    std::lock_guard lock(mutex_);
    if (closed_) throw RequestError::closed();
    // Ids come from the same counter as ordinary requests, so an id is never in both maps.
    id = next_id_++;
    state->id = id;
    // Registered before the send so that an acknowledgment arriving at once finds its
    // subscription.
    subscriptions_[key_of(id)] = state;
  }
  json params{{"notifications", filter}};
  json meta;
  {
    std::lock_guard lock(mutex_);
    meta = request_meta();
  }
  params["_meta"] = meta;
  try {
    transport_->send(json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "subscriptions/listen"}, {"params", params}});
  } catch (...) {
    std::lock_guard lock(mutex_);
    subscriptions_.erase(key_of(id));
    throw;
  }
  auto registration = token.on_cancel([state] {
    std::lock_guard lock(state->mutex);
    state->cv.notify_all();
  });
  std::unique_lock lock(state->mutex);
  const bool settled =
      state->cv.wait_for(lock, limit, [&] { return state->acknowledged || state->ended || token.is_cancelled(); });
  // Checked first: a stream that was acknowledged and has already ended is still returned, and its
  // buffered items and end are then seen through next().
  if (state->acknowledged) return std::make_shared<Subscription>(state);
  std::optional<RequestError> error = state->error;
  std::string reason = state->end_reason;
  // Released before the peer's mutex is taken, because fail_request() locks the peer first and the
  // subscription second; the opposite order could deadlock.
  lock.unlock();
  {
    std::lock_guard plock(mutex_);
    subscriptions_.erase(key_of(id));
  }
  if (!settled || token.is_cancelled()) {
    send_cancelled(id, "subscription acknowledgment timed out");
    throw RequestError::timeout(limit);
  }
  // A refusal has already told the server why (route_subscription).
  throw error.value_or(RequestError::unexpected_response());
}

namespace {

// Reads the subscription id from params._meta; a missing or wrongly typed level on the way counts
// as untagged.
std::optional<json> subscription_tag(const json& message) {
  if (!message.contains("params") || !message["params"].is_object()) return std::nullopt;
  const json& params = message["params"];
  auto meta = params.find("_meta");
  if (meta == params.end() || !meta->is_object()) return std::nullopt;
  auto tag = meta->find("io.modelcontextprotocol/subscriptionId");
  if (tag == meta->end()) return std::nullopt;
  return *tag;
}

}  // namespace

// Delivers a message that belongs to an open subscription; false when it belongs to none. A server
// that breaks the subscription's rules (a notification tagged with another id, one before the
// acknowledgement, a cancellation of another request) ends it with an error, and the server is told
// why.
bool Peer::route_subscription(const json& message) {
  const bool is_response = message.contains("id") && (message.contains("result") || message.contains("error"));
  const std::string method =
      message.contains("method") && message["method"].is_string() ? message["method"].get<std::string>() : "";
  // A response uses its own id as the tag. For an ordinary request that id is in no subscription,
  // so the function returns false and dispatch() looks in pending_ instead.
  const std::optional<json> tag = is_response ? std::optional<json>(message["id"]) : subscription_tag(message);
  // An untagged "notifications/cancelled" for the listen request ends that subscription.
  std::optional<json> cancelled_id;
  if (!tag && method == "notifications/cancelled" && message.contains("params") && message["params"].is_object() &&
      message["params"].contains("requestId")) {
    cancelled_id = message["params"]["requestId"];
  }
  if (!tag && !cancelled_id) return false;

  std::vector<std::shared_ptr<Subscription::State>> targets;
  bool matched = false;
  {
    std::lock_guard lock(mutex_);
    auto it = subscriptions_.find(key_of(tag ? *tag : *cancelled_id));
    if (it != subscriptions_.end()) {
      targets.push_back(it->second);
      matched = true;
    } else if (tag && !is_response) {
      // Tagged, but with an id no subscription of this connection has: every open one is broken.
      for (auto& [key, state] : subscriptions_) targets.push_back(state);
    }
  }
  if (targets.empty()) return false;

  const json params = message.contains("params") ? message["params"] : json::object();
  for (const auto& state : targets) {
    std::optional<std::string> cancel_reason;
    {
      std::lock_guard lock(state->mutex);
      // Messages for a stream that has ended are skipped but still count as routed, so they do not
      // reach the handler.
      if (state->ended) continue;
      auto end = [&](std::string reason, std::optional<RequestError> error) {
        state->ended = true;
        state->end_reason = std::move(reason);
        state->error = std::move(error);
      };
      auto refuse = [&](std::string reason) {
        // Copied before the text is moved into end(). The cancellation itself is sent further
        // down, once the state's lock is released.
        cancel_reason = reason;
        end(std::move(reason), RequestError::unexpected_response());
      };
      if (!matched) {
        refuse(state->acknowledged ? "subscription notification ID mismatch"
                                   : "subscription acknowledgment ID mismatch");
      } else if (cancelled_id) {
        // Before the acknowledgment this makes listen() throw; afterwards it is a normal end and
        // next() returns nullopt.
        end("cancelled",
            state->acknowledged ? std::nullopt : std::optional<RequestError>(RequestError::cancelled(std::nullopt)));
      } else if (is_response) {
        if (!state->acknowledged) {
          auto error = message.contains("error") ? ErrorObject::from_json(message["error"]) : std::nullopt;
          end("response before acknowledgment",
              error ? RequestError::server(*error) : RequestError::unexpected_response());
        } else {
          // The answer to the listen request itself marks the regular end of an acknowledged
          // stream.
          end("graceful", std::nullopt);
        }
      } else if (!state->acknowledged) {
        if (method != "notifications/subscriptions/acknowledged") {
          refuse("notification received before subscription acknowledgment");
        } else if (!filter_covers(state->filter, params.value("notifications", json::object()))) {
          refuse("subscription acknowledged an unrequested filter");
        } else {
          state->acknowledged = true;
          // From here on the acknowledged filter decides. If tools and prompts were requested but
          // only tools acknowledged, a prompts notification ends the stream with an error.
          state->filter = params.value("notifications", json::object());
        }
      } else if (method == "notifications/cancelled") {
        const bool ours = params.is_object() && params.contains("requestId") && params["requestId"] == state->id;
        if (ours) {
          end("cancelled", std::nullopt);
        } else {
          refuse("subscription cancellation ID mismatch");
        }
      } else if (!notification_in_filter(method, state->filter)) {
        refuse("subscription notification was outside the acknowledged filter");
      } else if (state->buffer.size() >= 64) {
        // The buffer holds at most 64 items so that a slow reader cannot make it grow without
        // limit. The 65th unread notification is dropped and ends the stream, while the 64 before
        // it can still be read.
        end("lagged (64)", std::nullopt);
      } else {
        state->buffer.push_back(json{{"method", method}, {"params", params}});
      }
    }
    state->cv.notify_all();
    // The id can be read without the lock, since listen() sets it before publishing the state and
    // it does not change later.
    if (cancel_reason) send_cancelled(state->id, *cancel_reason);
  }
  return true;
}

void Peer::send_cancelled(const json& id, const std::string& reason) { cancel_request(id, reason); }

// Sends the notice from a detached blocking task so that callers, the transport's message callback
// among them, do not wait on the send. It is best effort: a closed or destroyed peer skips it, and
// a failure is just logged.
void Peer::cancel_request(const json& id, const std::string& reason) {
  std::weak_ptr<Peer> weak = shared_from_this();
  runtime::spawn_blocking([weak, id, reason] {
    auto self = weak.lock();
    if (!self || self->is_closed()) return;
    try {
      self->notify("notifications/cancelled", json{{"requestId", id}, {"reason", reason}});
    } catch (const std::exception& e) {
      LD_LOG_DEBUG("Could not send MCP cancellation: {}", e.what());
    }
  }).detach();
}

void Peer::send_detached(json message) {
  std::weak_ptr<Peer> weak = shared_from_this();
  runtime::spawn_blocking([weak, message = std::move(message)] {
    auto self = weak.lock();
    if (!self || self->is_closed()) return;
    try {
      self->transport_->send(message);
    } catch (const std::exception& e) {
      LD_LOG_DEBUG("Could not send an MCP message: {}", e.what());
    }
  }).detach();
}

// Performs the stateful handshake: proposes a version, checks the one the server picks, and stores
// what was negotiated. The limit is applied as an idle timeout, and nullopt means no timeout.
void Peer::initialize(const runtime::CancellationToken& token, std::optional<std::chrono::nanoseconds> limit) {
  json params = handler_ ? handler_->client_info() : json{{"protocolVersion", kProtocol2025}};
  RequestOptions options;
  options.idle = limit;
  // A discovery that fell back left its version on the transport; the handshake negotiates anew.
  transport_->set_protocol_version("");
  json result = request("initialize", std::move(params), options, token);
  if (!result.is_object() || !result.contains("protocolVersion") || !result["protocolVersion"].is_string()) {
    throw RequestError::unexpected_response();
  }
  std::string version = result["protocolVersion"].get<std::string>();
  if (!supported_initialize_version(version)) {
    throw RequestError::server(ErrorObject{-32602, "Unsupported protocol version from server: " + version, {}});
  }
  json info{{"protocolVersion", version}, {"capabilities", result.value("capabilities", json::object())}};
  if (result.contains("serverInfo") && result["serverInfo"].is_object()) info["serverInfo"] = result["serverInfo"];
  if (result.contains("instructions")) info["instructions"] = result["instructions"];
  {
    std::lock_guard lock(mutex_);
    // Stored together under one lock, so a concurrent request sees either the old settings or the
    // new ones and not a mixture.
    server_info_ = info;
    protocol_version_ = version;
    stateless_ = false;
  }
  // Set before the initialized notification goes out, so that the transport already has the
  // negotiated version for it.
  transport_->set_protocol_version(version);
  // The server has answered the handshake; a lost "initialized" notice is its problem to report on
  // the next request, not a reason to drop a working connection.
  try {
    notify("notifications/initialized", json());
  } catch (const RequestError& e) {
    LD_LOG_WARN("MCP server did not take the initialized notification: {}", e.what());
  }
  transport_->started(false);
}

// Probes for the stateless protocol at one given version. Success switches later requests to
// carrying their own metadata; a failure throws before any peer state changes, though the
// transport's version has been set by then.
void Peer::discover(const std::string& version, std::chrono::nanoseconds limit,
                    const runtime::CancellationToken& token) {
  json info = handler_ ? handler_->client_info() : json::object();
  // Written out by hand because stateless_ is not set until the probe succeeds, so request_meta()
  // may still return nothing. send_request() adds the progress token to this same object.
  json params{{"_meta",
               {{"io.modelcontextprotocol/protocolVersion", version},
                {"io.modelcontextprotocol/clientInfo", info.value("clientInfo", json::object())},
                {"io.modelcontextprotocol/clientCapabilities", info.value("capabilities", json::object())}}}};
  transport_->set_protocol_version(version);
  RequestOptions options;
  options.idle = limit;
  json result = request("server/discover", std::move(params), options, token);
  if (!result.is_object() || !result.contains("supportedVersions") || !result["supportedVersions"].is_array()) {
    throw RequestError::unexpected_response();
  }
  bool offered = false;
  // Entries that are not strings are ignored, and the version must match one entry exactly.
  for (const auto& v : result["supportedVersions"])
    offered = offered || (v.is_string() && v.get<std::string>() == version);
  if (!offered) {
    throw RequestError::server(ErrorObject{-32600, "server does not support protocol version " + version, {}});
  }
  json server{{"protocolVersion", version}, {"capabilities", result.value("capabilities", json::object())}};
  if (result.contains("serverInfo") && result["serverInfo"].is_object()) {
    server["serverInfo"] = result["serverInfo"];
  } else if (result.contains("_meta") && result["_meta"].is_object()) {
    auto it = result["_meta"].find("io.modelcontextprotocol/serverInfo");
    if (it != result["_meta"].end() && it->is_object()) server["serverInfo"] = *it;
  }
  if (result.contains("instructions")) server["instructions"] = result["instructions"];
  {
    std::lock_guard lock(mutex_);
    server_info_ = server;
    protocol_version_ = version;
    stateless_ = true;
  }
  transport_->started(true);
}

std::optional<json> Peer::server_info() const {
  std::lock_guard lock(mutex_);
  return server_info_;
}

std::string Peer::protocol_version() const {
  std::lock_guard lock(mutex_);
  return protocol_version_;
}

bool Peer::stateless() const {
  std::lock_guard lock(mutex_);
  return stateless_;
}

bool Peer::is_closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void Peer::close() { on_closed("closed by client"); }

// Settles everything that is outstanding, whether the transport or the client closed the
// connection. The first call does the work and later ones return at the flag, including one set
// off by the transport's close() below.
void Peer::on_closed(const std::string&) {
  std::map<std::string, std::shared_ptr<detail::RequestState>> pending;
  std::map<std::string, runtime::CancellationToken> incoming;
  std::map<std::string, std::shared_ptr<Subscription::State>> subscriptions;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    // Swapped into locals so that the waiters are settled and the tokens cancelled without holding
    // mutex_; code that reacts to them may call back into the peer.
    pending.swap(pending_);
    incoming.swap(incoming_);
    subscriptions.swap(subscriptions_);
  }
  for (auto& [k, state] : subscriptions) {
    {
      std::lock_guard lock(state->mutex);
      if (state->ended) continue;
      state->ended = true;
      // An acknowledged stream ends without an error, so its reader gets the buffered items and
      // then nullopt; an unacknowledged one makes listen() throw the closed error.
      state->end_reason = state->acknowledged ? "abrupt" : "subscription stream closed before acknowledgment";
      if (!state->acknowledged) state->error = RequestError::closed();
    }
    state->cv.notify_all();
  }
  for (auto& [k, token] : incoming) token.cancel();
  for (auto& [k, state] : pending) {
    {
      std::lock_guard lock(state->mutex);
      if (state->done) continue;
      state->done = true;
      state->error = RequestError::closed();
    }
    state->cv.notify_all();
  }
  transport_->close();
}

// The transport is told to abandon the id just when this call removed the entry. An answered,
// failed or closed request is already out of the map, so it is not abandoned as well.
void Peer::forget(const json& id) {
  {
    std::lock_guard lock(mutex_);
    if (pending_.erase(key_of(id)) == 0) return;
  }
  transport_->abandon(id);
}

// Settles one request or subscription that the transport could not carry through, leaving the rest
// of the connection running. An unknown id is ignored.
void Peer::fail_request(const json& id, RequestError error) {
  std::shared_ptr<detail::RequestState> state;
  {
    std::lock_guard lock(mutex_);
    if (auto sub = subscriptions_.find(key_of(id)); sub != subscriptions_.end()) {
      auto sub_state = sub->second;
      subscriptions_.erase(sub);
      {
        // Taken while mutex_ is held, which fixes the lock order as peer first, subscription
        // second; other code must not nest them the other way round.
        std::lock_guard sub_lock(sub_state->mutex);
        if (!sub_state->ended) {
          sub_state->ended = true;
          sub_state->end_reason =
              sub_state->acknowledged ? "abrupt" : "subscription stream closed before acknowledgment";
          // The reader of an acknowledged stream gets the transport's error from next() after the
          // buffered items; listen() gets the closed error.
          sub_state->error = sub_state->acknowledged ? std::optional<RequestError>(error) : RequestError::closed();
        }
      }
      sub_state->cv.notify_all();
      return;
    }
    auto it = pending_.find(key_of(id));
    if (it == pending_.end()) return;
    state = it->second;
    pending_.erase(it);
  }
  {
    std::lock_guard lock(state->mutex);
    if (state->done) return;
    state->done = true;
    state->error = std::move(error);
  }
  state->cv.notify_all();
}

void Peer::on_message(json message) {
  // A message this client cannot use is dropped (a request is refused); it never ends the reader.
  try {
    dispatch(std::move(message));
  } catch (const std::exception& e) {
    LD_LOG_WARN("MCP server sent a message that could not be used: {}", e.what());
  }
}

// Sorts a message in a fixed order: malformed ones are refused, subscription traffic is taken out,
// and the rest is treated as a request, a notification or an answer. The order matters because a
// listen request's answer is not in pending_ and would be dropped further down.
void Peer::dispatch(json message) {
  if (!message.is_object()) return;
  // An id counts when it is an integer or a string. A method with a null or fractional id is
  // therefore handled as a notification and gets no reply.
  const bool valid_id = message.contains("id") && (message["id"].is_number_integer() || message["id"].is_string());
  const bool bad_method = message.contains("method") && !message["method"].is_string();
  const bool bad_params = message.contains("params") && !message["params"].is_object() &&
                          !message["params"].is_array() && !message["params"].is_null();
  if (bad_method || (message.contains("method") && bad_params)) {
    LD_LOG_WARN("MCP server sent a malformed {}", valid_id ? "request" : "notification");
    if (valid_id) {
      send_detached(json{
          {"jsonrpc", "2.0"}, {"id", message["id"]}, {"error", ErrorObject{-32600, "Invalid Request", {}}.to_json()}});
    }
    return;
  }
  if (route_subscription(message)) return;
  const bool has_id = message.contains("id") && (message["id"].is_number_integer() || message["id"].is_string());
  if (message.contains("method") && message["method"].is_string()) {
    std::string method = message["method"].get<std::string>();
    json params = message.contains("params") ? message["params"] : json::object();
    if (has_id) {
      serve_request(std::move(message));
      return;
    }
    if (method == "notifications/progress" && params.is_object() && params.contains("progressToken")) {
      std::shared_ptr<detail::RequestState> state;
      {
        std::lock_guard lock(mutex_);
        auto it = pending_.find(key_of(params["progressToken"]));
        if (it != pending_.end()) state = it->second;
      }
      if (state) {
        {
          std::lock_guard lock(state->mutex);
          // Moves the idle deadline for requests with reset_on_progress; the notify below makes
          // the waiter work out its deadlines again.
          state->last_progress = Clock::now();
        }
        state->cv.notify_all();
      }
    } else if (method == "notifications/cancelled" && params.is_object() && params.contains("requestId")) {
      std::optional<runtime::CancellationToken> token;
      {
        std::lock_guard lock(mutex_);
        auto it = incoming_.find(key_of(params["requestId"]));
        // The token is copied out so that cancel(), and whatever reacts to it, runs without mutex_
        // held.
        if (it != incoming_.end()) token = it->second;
      }
      if (token) token->cancel();
    }
    // Progress and cancellation notifications are passed to the handler as well, after their
    // effect here.
    queue_notification(std::move(method), std::move(params));
    return;
  }
  if (!has_id) return;
  std::shared_ptr<detail::RequestState> state;
  {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(key_of(message["id"]));
    if (it == pending_.end()) return;  // an answer nobody waits for any more
    state = it->second;
    // Removing the entry first means that the later forget() from the request's destructor finds
    // nothing and does not abandon an answered request.
    pending_.erase(it);
  }
  {
    std::lock_guard lock(state->mutex);
    if (state->done) return;
    state->done = true;
    // An error wins if both members are present. One that cannot be parsed is kept as its raw JSON
    // text in the message of a -32603 error.
    if (message.contains("error")) {
      auto error = ErrorObject::from_json(message["error"]);
      state->error = RequestError::server(error.value_or(ErrorObject{-32603, message["error"].dump(), {}}));
    } else if (message.contains("result")) {
      state->result = std::move(message["result"]);
    } else {
      state->error = RequestError::unexpected_response();
    }
  }
  state->cv.notify_all();
}

// Runs the handler for a server request on a separate task and sends back exactly one result or
// error, unless the peer closes or the send fails.
void Peer::serve_request(json message) {
  runtime::CancellationToken token;
  const std::string key = key_of(message["id"]);
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    // Registered before the task starts, so a cancellation that follows immediately finds the
    // token.
    incoming_[key] = token;
  }
  // Off the task pool: a server's requests (a question that waits for the user) never hold the
  // workers that answer the page.
  std::weak_ptr<Peer> weak = shared_from_this();
  runtime::spawn_blocking([weak, message = std::move(message), token, key]() mutable {
    auto self = weak.lock();
    if (!self) return;
    const std::string method = message["method"].get<std::string>();
    const json params = message.contains("params") ? message["params"] : json::object();
    // The default answer when there is no handler: method not found, with the method name as the
    // message.
    ClientHandler::RequestOutcome outcome = ErrorObject{-32601, method, {}};
    if (self->handler_) {
      try {
        outcome = self->handler_->handle_request(method, params, token);
      } catch (const std::exception& e) {
        outcome = ErrorObject{-32603, e.what(), {}};
      }
    }
    {
      std::lock_guard lock(self->mutex_);
      // Removed before the reply is sent; a cancellation arriving after this point finds no token
      // and has no effect on the request.
      self->incoming_.erase(key);
    }
    json reply{{"jsonrpc", "2.0"}, {"id", message["id"]}};
    if (auto* result = std::get_if<json>(&outcome)) {
      reply["result"] = std::move(*result);
    } else {
      reply["error"] = std::get<ErrorObject>(outcome).to_json();
    }
    try {
      if (!self->is_closed()) self->transport_->send(reply);
    } catch (const std::exception& e) {
      LD_LOG_DEBUG("Could not answer the MCP server's {} request: {}", method, e.what());
    }
  }).detach();
}

// Queues a notification for the handler and starts a drain task if none is running. One drainer at
// a time keeps delivery in arrival order: if B arrives while A is being handled, it is appended
// and the running task picks it up. Without a handler the notification is dropped.
void Peer::queue_notification(std::string method, json params) {
  if (!handler_) return;
  bool start = false;
  {
    std::lock_guard lock(notify_mutex_);
    notifications_.emplace_back(std::move(method), std::move(params));
    if (!draining_) draining_ = start = true;
  }
  if (!start) return;
  std::weak_ptr<Peer> weak = shared_from_this();
  runtime::spawn([weak] {
    if (auto self = weak.lock()) self->drain_notifications();
  }).detach();
}

void Peer::drain_notifications() {
  while (true) {
    std::pair<std::string, json> next;
    {
      std::lock_guard lock(notify_mutex_);
      if (notifications_.empty()) {
        // Cleared under the same lock as the empty check. A notification queued just before is
        // seen by this loop, and one queued just after starts a new task, so none is left
        // stranded.
        draining_ = false;
        return;
      }
      next = std::move(notifications_.front());
      notifications_.pop_front();
    }
    try {
      // Called without the lock so that new notifications can be queued meanwhile. handler_ needs
      // no check because nothing is queued without one, and a standard exception from one
      // notification does not stop those behind it.
      handler_->handle_notification(next.first, next.second);
    } catch (const std::exception& e) {
      LD_LOG_WARN("MCP notification {} failed: {}", next.first, e.what());
    }
  }
}

}  // namespace lumadrift::mcp
