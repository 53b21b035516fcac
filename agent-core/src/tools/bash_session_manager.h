#pragma once
// The persistent shell sessions of the agent's shell tool, one slot per conversation.
//
// The start-up wiring holds one manager for the life of the process: the idle sweep ends sessions
// nobody used for a while, `stop_generation` aborts a conversation's running command, deleting a
// conversation shuts its session down and the exit handler ends them all. The manager never starts
// a shell: it hands out the slot, and the shell tool starts a session in it on first use.
//
// Every end of a session kills the session's whole process group, so nothing a command started
// (pipelines, background jobs) outlives it; the exit pass also ends sessions busy with a command.
//
// Thread rules: any thread. The map sits behind one mutex held only for map operations, never
// while waiting for a slot or a process.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "agent-core/src/tools/abort_signal.h"
#include "agent-core/src/tools/session_slot.h"

namespace lumadrift::agent {

using SharedFlag = std::shared_ptr<std::atomic<bool>>;

struct SessionHandles {
  std::shared_ptr<SessionSlot> session;
  std::shared_ptr<AbortSignal> abort;
};

class BashSessionManager {
 public:
  // Reports what the manager did, for the program's log ("Swept idle session for conversation {}").
  using Notice = std::function<void(std::string_view what, const std::string& conversation_id)>;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit BashSessionManager(Clock clock = [] { return std::chrono::steady_clock::now(); })
      : clock_(std::move(clock)) {}
  BashSessionManager(const BashSessionManager&) = delete;
  BashSessionManager& operator=(const BashSessionManager&) = delete;

  // The conversation's slot and abort signal, creating its entry when absent; stamps its last use.
  SessionHandles get_or_create(const std::string& conversation_id);
  // Find or create the entry without stamping its last use.
  SharedFlag network_flag(const std::string& conversation_id);
  SharedFlag cwd_drift_flag(const std::string& conversation_id);
  // The conversation's session slot, without stamping its last use (the gate reads where it stands).
  std::shared_ptr<SessionSlot> session_slot(const std::string& conversation_id);
  // Clears the network flag of an existing entry.
  void reset_network(const std::string& conversation_id);

  // Program exit, never waits: every entry leaves the manager; an idle session's group is killed
  // ("killed"), and so is the group of a session busy with a command (its holder finds it dead).
  void kill_all_sync(const Notice& notice = {});

  // Removes every entry last used more than `idle_limit` ago (exactly the limit survives) and kills
  // each one's session after the manager's lock is released, waiting for a running command to give
  // up the slot ("swept").
  void sweep_idle(std::chrono::steady_clock::duration idle_limit, const Notice& notice = {});

  // Ends one conversation's session: wakes its abort signal every 100 ms until the slot is free or
  // `grace` has passed; then the session's group is killed either way.
  void shutdown(const std::string& conversation_id, std::chrono::milliseconds grace);

  // Wakes the conversation's running command, which is aborted; false when there is no entry.
  bool abort_running(const std::string& conversation_id);

  size_t session_count() const;

 private:
  struct Entry {
    std::shared_ptr<SessionSlot> session = SessionSlot::make();
    std::shared_ptr<AbortSignal> abort = AbortSignal::make();
    SharedFlag network = std::make_shared<std::atomic<bool>>(false);
    SharedFlag cwd_drift = std::make_shared<std::atomic<bool>>(false);
    std::chrono::steady_clock::time_point last_used;
  };
  Entry& find_or_create(const std::string& conversation_id);

  Clock clock_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> sessions_;
};

}  // namespace lumadrift::agent
