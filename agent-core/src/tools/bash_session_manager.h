#pragma once
// The persistent shell sessions of the agent's shell tool, one per conversation.
//
// The start-up wiring holds one manager for the life of the process: the idle sweep ends sessions
// nobody used for a while, `stop_generation` aborts a conversation's running command and the exit
// handler ends them all. Sessions themselves are opened by the shell tool.

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace lumadrift::agent {

class BashSessionManager {
 public:
  // Reports what the manager did, for the program's log ("Swept idle session for conversation {}").
  using Notice = std::function<void(std::string_view what, const std::string& conversation_id)>;

  BashSessionManager() = default;
  BashSessionManager(const BashSessionManager&) = delete;
  BashSessionManager& operator=(const BashSessionManager&) = delete;

  // Program exit: every session leaves the manager; the idle ones have their shell process killed
  // ("killed"), a session busy with a command is only dropped, without waiting for it.
  void kill_all_sync(const Notice& notice = {});

  // Removes every session last used more than `idle_limit` ago (exactly the limit survives) and ends
  // each one after the manager's lock is released ("swept").
  void sweep_idle(std::chrono::steady_clock::duration idle_limit, const Notice& notice = {});

  // Aborts the conversation's running command; false when it has no session busy with one.
  bool abort_running(const std::string& conversation_id);

  size_t session_count() const;

 private:
  struct Session {
    std::chrono::steady_clock::time_point last_used;
  };
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Session> sessions_;
};

}  // namespace lumadrift::agent
