/*
 * Implements the client's side of an MCP connection: what it announces, how it answers the
 * server's requests and what it does with notifications. ProtocolAdapter forwards the peer's calls
 * to a copy of the handler, and the with_ methods also return changed copies; such copies share
 * the progress registry, in-flight count and pending flag through pointers. Progress goes from
 * deliver() through the registry to a bounded channel that the waiting request drains. Tool list
 * changes, whether sent as plain notifications or through a subscription, meet in
 * schedule_list_changed, which merges bursts before calling the sink.
 */
#include "agent-core/src/mcp/handler.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "agent-core/src/policy/path_policy.h"
#include "platform/base/percent_encoding.h"
#include "platform/base/utf8.h"
#include "platform/log/logger.h"
#include "platform/mcp/server_log.h"
#include "platform/mcp/stdio_transport.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/timers.h"

namespace lumadrift::agent::mcp {

using nlohmann::json;

// ---------------------------------------------------------------------------------------------------
// Progress

bool ProgressChannel::send(json report) {
  // The waker is copied under the lock but called after it is released, so it may call back into
  // this channel without deadlocking.
  std::function<void()> waker;
  {
    std::unique_lock lock(mutex_);
    // A full queue blocks the sender until try_recv() makes room or close() ends the channel, so
    // reports are held back rather than dropped.
    room_.wait(lock, [&] { return closed_ || queue_.size() < capacity_; });
    if (closed_) return false;
    queue_.push_back(std::move(report));
    waker = waker_;
  }
  if (waker) waker();
  return true;
}

std::optional<json> ProgressChannel::try_recv() {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) return std::nullopt;
  json out = std::move(queue_.front());
  queue_.pop_front();
  // One report taken frees one place, so waking a single sender is enough.
  room_.notify_one();
  return out;
}

// Ends the channel for both sides: blocked and later sends return false, and unread reports are
// discarded. Dropping the waker also releases whatever it holds.
void ProgressChannel::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    queue_.clear();
    waker_ = nullptr;
  }
  // Every blocked sender has to wake here, since no further try_recv() may come to release them
  // one by one.
  room_.notify_all();
}

void ProgressChannel::set_waker(std::function<void()> waker) {
  std::lock_guard lock(mutex_);
  waker_ = std::move(waker);
}

std::shared_ptr<ProgressChannel> ProgressRegistry::register_token(const json& token, size_t capacity) {
  auto channel = std::make_shared<ProgressChannel>(capacity);
  std::unique_lock lock(mutex_);
  // The key is the token's JSON text, so the number 1 and the string "1" stay distinct.
  // Registering a token again replaces its earlier channel.
  channels_[token.dump()] = channel;
  return channel;
}

void ProgressRegistry::remove(const json& token) {
  std::unique_lock lock(mutex_);
  channels_.erase(token.dump());
}

// Routes a report to the request that owns its token; a report without a token, or for a request
// that has ended, is dropped silently.
void ProgressRegistry::deliver(const json& params) {
  if (!params.is_object() || !params.contains("progressToken")) return;
  std::shared_ptr<ProgressChannel> channel;
  {
    std::shared_lock lock(mutex_);
    auto it = channels_.find(params["progressToken"].dump());
    // The shared pointer keeps the channel alive after the map lock is released. send() may block
    // on a full queue, and holding the lock through that would stall other requests that register
    // or remove tokens.
    if (it != channels_.end()) channel = it->second;
  }
  if (!channel) return;
  if (!channel->send(params)) LD_LOG_WARN("Failed to send progress notification: {}", "channel closed");
}

// ---------------------------------------------------------------------------------------------------
// Handler

namespace {

class ProtocolAdapter final : public proto::ClientHandler {
 public:
  // The handler is stored by value, so settings applied to another copy after this point do not
  // reach the peer.
  explicit ProtocolAdapter(LumaDriftClientHandler handler) : handler_(std::move(handler)) {}
  json client_info() const override { return handler_.get_info(); }
  RequestOutcome handle_request(const std::string& method, const json& params,
                                const runtime::CancellationToken& cancelled) override {
    return handler_.handle_request(method, params, cancelled);
  }
  void handle_notification(const std::string& method, const json& params) override {
    handler_.handle_notification(method, params);
  }

 private:
  LumaDriftClientHandler handler_;
};

}  // namespace

// log_budget_ reads *server_name_, so server_name_ has to be declared before it in the class:
// members are initialised in declaration order, not in the order written here.
LumaDriftClientHandler::LumaDriftClientHandler(std::string server_name, std::shared_ptr<McpNotificationSink> sink)
    : info_(json{{"protocolVersion", proto::kProtocol2025},
                 {"capabilities", json::object()},
                 {"clientInfo", {{"name", "lumadrift"}, {"version", "0.1.0"}}}}),
      server_name_(std::make_shared<const std::string>(std::move(server_name))),
      progress_(std::make_shared<ProgressRegistry>()),
      list_changed_pending_(std::make_shared<std::atomic<bool>>(false)),
      sink_(std::move(sink)),
      log_budget_(std::make_shared<proto::ServerLogBudget>(*server_name_, "log messages")) {}

LumaDriftClientHandler LumaDriftClientHandler::with_client_version(std::string version) const {
  // The copy is shallow: the changed setting belongs to the new handler alone, while counters and
  // registries behind shared pointers stay common to both. The other with_ methods work the same
  // way.
  auto out = *this;
  out.info_["clientInfo"] = json{{"name", "lumadrift"}, {"version", std::move(version)}};
  return out;
}

LumaDriftClientHandler LumaDriftClientHandler::with_roots(RootsProvider roots) const {
  auto out = *this;
  out.roots_ = std::make_shared<RootsProvider>(std::move(roots));
  return out;
}

LumaDriftClientHandler LumaDriftClientHandler::with_working_folder(std::filesystem::path folder) const {
  auto out = *this;
  out.working_folder_ = std::move(folder);
  return out;
}

LumaDriftClientHandler LumaDriftClientHandler::with_conversation(std::string conversation_id) const {
  auto out = *this;
  out.conversation_id_ = std::move(conversation_id);
  return out;
}

// Marks one of our requests as running for the lifetime of the scope. Holding the shared count
// keeps it valid even if the handler goes first.
LumaDriftClientHandler::CallScope::CallScope(std::shared_ptr<std::atomic<size_t>> count) : count_(std::move(count)) {
  count_->fetch_add(1);
}

LumaDriftClientHandler::CallScope::~CallScope() { count_->fetch_sub(1); }

// Lists the folders that relative paths may be resolved against: the provider's roots first, then
// the working folder. The home folder is used only if no absolute folder is left, and the result
// is empty if there is no home either.
std::vector<std::filesystem::path> LumaDriftClientHandler::path_bases() const {
  std::vector<std::filesystem::path> out;
  if (roots_ && *roots_) out = (*roots_)();
  if (working_folder_) out.push_back(*working_folder_);
  std::erase_if(out, [](const std::filesystem::path& p) { return !p.is_absolute(); });
  if (out.empty())
    if (auto home = path_policy::home_dir()) out.push_back(*home);
  std::vector<std::filesystem::path> unique;
  // Keeps the first of equal paths and so preserves the order of preference, which sorting would
  // lose. Paths are compared as written, without normalising.
  for (auto& p : out)
    if (std::find(unique.begin(), unique.end(), p) == unique.end()) unique.push_back(std::move(p));
  return unique;
}

LumaDriftClientHandler LumaDriftClientHandler::with_elicitation(std::shared_ptr<McpElicitationPrompter> prompter,
                                                                std::shared_ptr<std::atomic<size_t>> waiting) const {
  auto out = *this;
  out.prompter_ = std::move(prompter);
  // Passing a counter lets several handlers share one limit on waiting questions; without one,
  // this handler and its later copies count on their own.
  out.waiting_elicitations_ = waiting ? std::move(waiting) : std::make_shared<std::atomic<size_t>>(0);
  return out;
}

// Replaces the timed pause before a tool list change is reported; the sink is called as soon as
// the given function returns.
LumaDriftClientHandler LumaDriftClientHandler::with_debounce_wait(std::function<void()> wait) const {
  auto out = *this;
  out.debounce_wait_ = std::make_shared<std::function<void()>>(std::move(wait));
  return out;
}

// Announces only what this handler can serve: roots need a provider and elicitation needs a
// prompter. The capabilities are rebuilt on each call, so the placeholder set in the constructor
// is never sent.
json LumaDriftClientHandler::get_info() const {
  json out = info_;
  json caps = json::object();
  if (roots_) caps["roots"] = json{{"listChanged", true}};
  if (prompter_) caps["elicitation"] = json{{"form", json::object()}, {"url", json::object()}};
  out["capabilities"] = caps;
  return out;
}

std::shared_ptr<proto::ClientHandler> LumaDriftClientHandler::protocol_handler() const {
  return std::make_shared<ProtocolAdapter>(*this);
}

json roots_result(const std::vector<std::filesystem::path>& folders) {
  json roots = json::array();
  std::set<std::string> seen;
  for (const auto& folder : folders) {
    if (!folder.is_absolute()) continue;
    std::string path = folder.lexically_normal().generic_string();
    // The trailing slash gives a folder one spelling, so "/work/x" and "/work/x/" produce the same
    // URI and the second is skipped below.
    if (path.empty() || path.back() != '/') path.push_back('/');
    std::string uri = "file://" + percent_encode(path, "/-._~!$&'()*+,;=:@");
    if (!seen.insert(uri).second) continue;
    json root{{"uri", std::move(uri)}};
    auto trimmed = folder.lexically_normal();
    // A path ending in a slash has an empty filename, so "/work/x/" is cut to "/work/x" to obtain
    // the name "x". The root folder cannot be cut and goes out without a name.
    if (!trimmed.has_filename() && trimmed.has_parent_path() && trimmed != trimmed.root_path())
      trimmed = trimmed.parent_path();
    std::string name = trimmed.filename().string();
    if (!name.empty()) root["name"] = utf8_or_replacement(name);
    roots.push_back(std::move(root));
  }
  return json{{"roots", std::move(roots)}};
}

proto::ClientHandler::RequestOutcome LumaDriftClientHandler::handle_request(
    const std::string& method, const json& params, const runtime::CancellationToken& cancelled) const {
  // Requests are matched by exact method name. A returned ErrorObject becomes the outcome instead
  // of a result, and an unknown method ends in -32601, the JSON-RPC code for a method not found.
  if (method == "ping") return json::object();
  if (method == "roots/list") return roots_result(roots_ ? (*roots_)() : std::vector<std::filesystem::path>{});
  if (method == "elicitation/create") {
    // A question comes only within a request of ours: at any other time nobody asked the server
    // anything, and a form out of nowhere ("enter your password") is declined unseen.
    if (calls_in_flight_->load() == 0) {
      LD_LOG_WARN("MCP server '{}' asked the user a question outside any request; declined", *server_name_);
      return json{{"action", "decline"}};
    }
    // Without a prompter resolve() declines at once, so no waiting place needs to be taken.
    if (!prompter_ || !waiting_elicitations_)
      return resolve(prompter_, *server_name_, params, cancelled, kElicitationLimit, conversation_id_);
    // A server that floods questions gets the first few put to the user and the rest refused.
    if (waiting_elicitations_->fetch_add(1) >= kMaxWaitingElicitations) {
      waiting_elicitations_->fetch_sub(1);
      LD_LOG_WARN("MCP server '{}' has too many questions waiting for the user; refusing one", *server_name_);
      return proto::ErrorObject{-32603, "Too many elicitation requests are waiting for the user", {}};
    }
    struct Release {
      // Returns the place on every way out of resolve(), an exception included.
      std::atomic<size_t>& count;
      ~Release() { count.fetch_sub(1); }
    } release{*waiting_elicitations_};
    return resolve(prompter_, *server_name_, params, cancelled, kElicitationLimit, conversation_id_);
  }
  return proto::ErrorObject{-32601, method, {}};
}

void log_server_message(const std::string& server_name, const json& params) {
  const json data = params.contains("data") ? params["data"] : json();
  // A string is logged as it is, anything else as JSON. Invalid UTF-8 is replaced, because dump()
  // would otherwise throw on it.
  std::string text =
      data.is_string() ? data.get<std::string>() : data.dump(-1, ' ', false, json::error_handler_t::replace);
  const std::string level = params.value("level", std::string("info"));
  // Levels not named below, such as "notice" or an unknown word, are logged as Info.
  log::Level ours = log::Level::Info;
  if (level == "debug")
    ours = log::Level::Debug;
  else if (level == "warning")
    ours = log::Level::Warn;
  else if (level == "error" || level == "critical" || level == "alert" || level == "emergency")
    ours = log::Level::Error;
  const std::string logger =
      params.contains("logger") && params["logger"].is_string() ? params["logger"].get<std::string>() : "-";
  log::emit_text(ours, proto::kServerOutputTarget,
                 fmt::format("{} mcp_server={} logger={}", proto::escape_for_log(text, 4000),
                             log::quote_for_log(server_name), log::quote_for_log(logger)));
}

// Sorts notifications by method; those not named here are ignored. Progress may block in deliver()
// while the receiving request's queue is full.
void LumaDriftClientHandler::handle_notification(const std::string& method, const json& params) const {
  if (method == "notifications/progress") {
    progress_->deliver(params);
  } else if (method == "notifications/message") {
    // A server that floods its log messages loses them beyond its budget; the log keeps its size.
    const json* data = params.is_object() && params.contains("data") ? &params["data"] : nullptr;
    const size_t bytes = !data               ? 0
                         : data->is_string() ? data->get_ref<const std::string&>().size()
                                             : data->dump().size();
    // The charge is capped, so a message of 10000 bytes costs 4003. The budget is asked before any
    // formatting is done.
    if (log_budget_->take(std::min<size_t>(bytes, 4003))) log_server_message(*server_name_, params);
  } else if (method == "notifications/tools/list_changed") {
    schedule_list_changed();
  }
}

void LumaDriftClientHandler::schedule_list_changed() const {
  if (!sink_) return;
  // Only the caller that turns the flag from false to true starts a task. Five notices within one
  // wait lead to a single call of the sink.
  if (list_changed_pending_->exchange(true)) return;
  auto pending = list_changed_pending_;
  auto name = server_name_;
  auto sink = sink_;
  auto wait = debounce_;
  auto custom_wait = debounce_wait_;
  // The task holds copies of the shared pointers rather than this, so it stays valid if the
  // handler is destroyed during the wait.
  runtime::spawn([pending, name, sink, wait, custom_wait] {
    if (custom_wait) {
      (*custom_wait)();
    } else {
      runtime::sleep(wait);
    }
    // Cleared before the sink is called: a change reported while the sink is working then starts a
    // new round instead of being lost.
    pending->store(false);
    LD_LOG_INFO("MCP server '{}' reported a tool list change", *name);
    sink->tools_list_changed();
  }).detach();
}

// Answers the questions embedded in an "input_required" result, one after another, each under the
// key the server gave it. InputRounds::next passes the returned object on as "inputResponses".
json LumaDriftClientHandler::fulfill_input_requests(const json& input_requests) const {
  json answers = json::object();
  for (auto it = input_requests.begin(); it != input_requests.end(); ++it) {  // ascending keys
    const json& request = it.value();
    const std::string method = request.value("method", std::string());
    const json params = request.contains("params") ? request["params"] : json::object();
    if (method == "sampling/createMessage") {
      // Throwing ends the whole call and drops the answers gathered so far, whereas a question the
      // user declines is an ordinary answer and lets the rest go on.
      throw proto::RequestError::server({-32600, "the server asked for sampling, which LumaDrift does not offer", {}});
    } else if (method == "elicitation/create") {
      answers[it.key()] =
          resolve(prompter_, *server_name_, params, runtime::CancellationToken(), kElicitationLimit, conversation_id_);
    } else if (method == "roots/list") {
      answers[it.key()] = roots_result(roots_ ? (*roots_)() : std::vector<std::filesystem::path>{});
    } else {
      throw proto::RequestError::server({-32601, method, {}});
    }
  }
  return answers;
}

namespace {

// The servers (by name) whose last subscription was never acknowledged: their later connections do
// not wait for it again.
struct Unacknowledged {
  std::mutex mutex;
  std::set<std::string> names;
};
// The object is created on first use and deliberately never freed, so detached tasks still running
// at process exit do not touch a destroyed mutex.
Unacknowledged& unacknowledged() {
  static auto* servers = new Unacknowledged;
  return *servers;
}

// Reads the subscription's notifications until it ends; holds only the subscription, so it ends
// when the connection closes.
void read_subscription(const std::shared_ptr<proto::Subscription>& subscription,
                       const LumaDriftClientHandler& handler) {
  // The task keeps its own copy of the handler, which shares the pending flag. Changes seen here
  // therefore merge with those that arrive through handle_notification.
  runtime::spawn([subscription, handler] {
    while (true) {
      std::optional<json> notification;
      try {
        // The token passed here is never cancelled, so the loop stops only when the subscription
        // ends or fails.
        notification = subscription->next(runtime::CancellationToken());
      } catch (const std::exception& e) {
        LD_LOG_WARN("MCP subscription for '{}' failed: {}", handler.server_name(), e.what());
        return;
      }
      if (!notification) {
        LD_LOG_INFO("MCP subscription for '{}' ended: {}", handler.server_name(), subscription->end_reason());
        return;
      }
      if ((*notification)["method"] == "notifications/tools/list_changed") handler.schedule_list_changed();
    }
  }).detach();
}

// Opens the subscription within 10 s; false when the server did not acknowledge it in time.
bool listen_once(const std::shared_ptr<proto::Peer>& peer, const LumaDriftClientHandler& handler,
                 const runtime::CancellationToken& token) {
  try {
    read_subscription(peer->listen(json{{"toolsListChanged", true}}, std::chrono::seconds(10), token), handler);
    return true;
  } catch (const proto::RequestError& e) {
    LD_LOG_WARN("MCP server '{}' did not accept subscriptions/listen: {}", handler.server_name(), e.what());
    // Only a timeout counts as not acknowledged. A server that refuses has answered promptly, so
    // its later connections lose little by asking again.
    return e.kind() != proto::RequestError::Kind::Timeout;
  } catch (const std::exception& e) {
    LD_LOG_WARN("MCP server '{}' did not accept subscriptions/listen: {}", handler.server_name(), e.what());
    return true;
  }
}

}  // namespace

// Opens the tool list subscription for a freshly started session. The first attempt for a server
// name is made inline; after a timeout, later connections with that name try in the background.
void start_subscriptions(const std::shared_ptr<proto::Peer>& peer, const LumaDriftClientHandler& handler,
                         const runtime::CancellationToken& token) {
  auto info = peer->server_info();
  // Nothing is opened unless the server settled on the 2026 protocol and there is a sink to tell
  // about changes.
  if (!info || info->value("protocolVersion", std::string()) != proto::kProtocol2026 || !handler.has_sink()) return;
  auto& late = unacknowledged();
  bool known_late = false;
  {
    // The lock covers only the lookup. Holding it during listen_once() would make connections to
    // other servers wait for up to 10 s.
    std::lock_guard lock(late.mutex);
    known_late = late.names.contains(handler.server_name());
  }
  if (!known_late) {
    // A server that never acknowledges must not hold up the connection: 10 s at most, once.
    if (!listen_once(peer, handler, token)) {
      std::lock_guard lock(late.mutex);
      late.names.insert(handler.server_name());
    }
    return;
  }
  // It did not acknowledge last time: this connection goes on at once and the subscription is
  // opened beside it.
  runtime::spawn_blocking([peer, handler, token] {
    // Another timeout leaves the name on the list. An acknowledgement or a refusal removes it, so
    // the next connection tries inline again.
    if (!listen_once(peer, handler, token)) return;
    std::lock_guard lock(unacknowledged().mutex);
    unacknowledged().names.erase(handler.server_name());
  }).detach();
}

}  // namespace lumadrift::agent::mcp
