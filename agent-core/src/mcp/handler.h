#pragma once
// LumaDriftClientHandler: the client side of one MCP connection as the server sees it: identity and
// capabilities, answers to the server's requests (ping, roots, elicitation; sampling refused), and
// the server's notifications (progress to the call that asked, log lines, debounced tool-list
// changes). Copies share everything but the client information.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent-core/src/mcp/elicitation.h"
#include "platform/mcp/peer.h"
#include "platform/mcp/server_log.h"

namespace lumadrift::agent::mcp {

namespace proto = ::lumadrift::mcp;

class McpNotificationSink {
 public:
  virtual ~McpNotificationSink() = default;
  virtual void tools_list_changed() = 0;
};

// A bounded channel of progress reports: a full channel makes the sender wait, never drops.
class ProgressChannel {
 public:
  explicit ProgressChannel(size_t capacity) : capacity_(capacity) {}
  // False when the receiving end is closed.
  bool send(nlohmann::json report);
  std::optional<nlohmann::json> try_recv();
  void close();
  // Called (outside the lock) after every report that arrives.
  void set_waker(std::function<void()> waker);

 private:
  size_t capacity_;
  std::mutex mutex_;
  std::condition_variable room_;
  std::deque<nlohmann::json> queue_;
  bool closed_ = false;
  std::function<void()> waker_;
};

class ProgressRegistry {
 public:
  // Stores a new channel under the token, replacing any earlier one.
  std::shared_ptr<ProgressChannel> register_token(const nlohmann::json& token, size_t capacity = 16);
  void remove(const nlohmann::json& token);
  // Hands one "notifications/progress" report to the call that registered its token.
  void deliver(const nlohmann::json& params);

 private:
  std::shared_mutex mutex_;
  std::map<std::string, std::shared_ptr<ProgressChannel>> channels_;
};

// The most "elicitation/create" requests of one server that wait for the user at once; the server
// is refused any beyond them.
inline constexpr size_t kMaxWaitingElicitations = 4;

// The folders offered to the server in "roots/list", in order.
using RootsProvider = std::function<std::vector<std::filesystem::path>()>;

class LumaDriftClientHandler {
 public:
  LumaDriftClientHandler(std::string server_name, std::shared_ptr<McpNotificationSink> sink);

  LumaDriftClientHandler with_client_version(std::string version) const;
  LumaDriftClientHandler with_roots(RootsProvider roots) const;
  // The folder the server runs in (a local process's working directory).
  LumaDriftClientHandler with_working_folder(std::filesystem::path folder) const;
  // The conversation this connection serves (none for the program's own connection).
  LumaDriftClientHandler with_conversation(std::string conversation_id) const;

  // Held while a request of ours to the server runs: only then may the server ask the user.
  class CallScope {
   public:
    explicit CallScope(std::shared_ptr<std::atomic<size_t>> count);
    ~CallScope();
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

   private:
    std::shared_ptr<std::atomic<size_t>> count_;
  };
  const std::shared_ptr<std::atomic<size_t>>& calls_in_flight() const { return calls_in_flight_; }
  // `waiting` counts the server's questions that wait for the user; handlers of one server share it
  // so that the bound holds across that server's connections (absent: this handler's own count).
  LumaDriftClientHandler with_elicitation(std::shared_ptr<McpElicitationPrompter> prompter,
                                          std::shared_ptr<std::atomic<size_t>> waiting = nullptr) const;
  // Replaces the debounce's sleep (tests end it on an event of their own instead of a time).
  LumaDriftClientHandler with_debounce_wait(std::function<void()> wait) const;

  nlohmann::json get_info() const;
  const std::string& server_name() const { return *server_name_; }
  const std::shared_ptr<ProgressRegistry>& progress() const { return progress_; }
  bool has_sink() const { return sink_ != nullptr; }
  // The folders the server may resolve a relative path against: the roots it is offered and its
  // working folder; the home folder when none of them is known (a server's usual start folder).
  std::vector<std::filesystem::path> path_bases() const;

  proto::ClientHandler::RequestOutcome handle_request(const std::string& method, const nlohmann::json& params,
                                                      const runtime::CancellationToken& cancelled) const;
  void handle_notification(const std::string& method, const nlohmann::json& params) const;
  void schedule_list_changed() const;
  // Answers the input requests of an "input_required" result, in ascending key order. Throws
  // proto::RequestError.
  nlohmann::json fulfill_input_requests(const nlohmann::json& input_requests) const;

  // The handler as the protocol library takes it (a copy sharing this one's state).
  std::shared_ptr<proto::ClientHandler> protocol_handler() const;

 private:
  nlohmann::json info_;
  std::shared_ptr<const std::string> server_name_;
  std::shared_ptr<ProgressRegistry> progress_;
  std::shared_ptr<std::atomic<bool>> list_changed_pending_;
  std::shared_ptr<McpNotificationSink> sink_;
  std::shared_ptr<McpElicitationPrompter> prompter_;
  std::shared_ptr<RootsProvider> roots_;
  std::optional<std::filesystem::path> working_folder_;
  std::string conversation_id_;
  std::shared_ptr<std::atomic<size_t>> calls_in_flight_ = std::make_shared<std::atomic<size_t>>(0);
  std::shared_ptr<std::atomic<size_t>> waiting_elicitations_;
  std::chrono::milliseconds debounce_{500};
  std::shared_ptr<std::function<void()>> debounce_wait_;
  std::shared_ptr<proto::ServerLogBudget> log_budget_;  // the server's log messages, per connection
};

// {"roots": [...]} for the folders: relative paths and repeats are left out.
nlohmann::json roots_result(const std::vector<std::filesystem::path>& folders);
// Writes one server log notification into our log, escaped and cut to 4,000 bytes.
void log_server_message(const std::string& server_name, const nlohmann::json& params);
// Nothing to switch off: this library keeps no response cache.
inline void prepare_client_peer(const proto::Peer&) {}
// Opens the tool-list subscription of the stateless revision; never fails.
void start_subscriptions(const std::shared_ptr<proto::Peer>& peer, const LumaDriftClientHandler& handler,
                         const runtime::CancellationToken& token = {});

}  // namespace lumadrift::agent::mcp
