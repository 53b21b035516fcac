#pragma once
// One running shell process with its three pipes: what a persistent session writes to and reads
// from. The process leads a process group of its own; killing it kills the group, and discarding a
// ChildShell kills a still-running group (nothing the shell started outlives it).
//
// Thread rules: one owner at a time uses the pipes (the session's holder). `group()` and
// `interrupter()` hand out shared parts that other threads may use while the owner reads: the
// group to signal the whole session, the interrupter to wake a blocked read (an abort).

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <sys/types.h>

#include "agent-core/src/process_api/process_group.h"
#include "agent-core/src/process_api/spawn_spec.h"
#include "agent-core/src/process_api/stderr_tail.h"

namespace lumadrift::agent {

// Wakes a blocked read from another thread. Once fired it stays fired until reset.
class Interrupter {
 public:
  Interrupter();
  ~Interrupter();
  Interrupter(const Interrupter&) = delete;
  Interrupter& operator=(const Interrupter&) = delete;
  void fire();
  void reset();
  bool fired() const;
  int fd() const { return fd_; }

 private:
  int fd_;
};

enum class ReadStatus {
  Line,         // bytes up to and including a line feed (or the last bytes before end of stream)
  Partial,      // a long line cut at `max_bytes`; the rest follows
  Eof,          // nothing more will come
  TimedOut,     // the deadline passed first
  Interrupted,  // the interrupter fired
  Failed,       // a read error; its text is in `error`
};

class ChildShell {
 public:
  static constexpr size_t kReadBuffer = 8192;
  static constexpr auto kKillWait = std::chrono::seconds(5);

  ~ChildShell();
  ChildShell(const ChildShell&) = delete;
  ChildShell& operator=(const ChildShell&) = delete;

  // Throws Error with the system's text ("Broken pipe").
  void write_all(std::string_view data);
  // Appends one line to `out` (raw bytes). `max_bytes` bounds a line without line feed: longer
  // ones come back in Partial pieces of about that size.
  ReadStatus read_line(std::string& out, std::optional<std::chrono::steady_clock::time_point> deadline,
                       size_t max_bytes, std::string& error);

  // SIGKILL to the whole group, no wait.
  void start_kill();
  // Absent once the shell has been reaped.
  std::optional<pid_t> pid() const;
  bool is_alive();
  // start_kill, then a wait of at most 5 s; never fails.
  void kill();
  void wait_dead();
  // Waits up to `limit` for the shell to exit; its raw wait status when it did.
  std::optional<int> wait_exit(std::chrono::milliseconds limit);
  // Waits up to `limit` for the standard-error reader to reach the end of its stream.
  bool wait_stderr_reader(std::chrono::milliseconds limit);
  std::string stderr_snapshot() const { return stderr_tail_->snapshot(); }

  const std::shared_ptr<ProcessGroup>& group() const { return group_; }
  const std::shared_ptr<Interrupter>& interrupter() const { return interrupter_; }

 private:
  friend class ChildSpawner;
  ChildShell(pid_t pid, int stdin_fd, int stdout_fd, int stderr_fd);
  void drain_stderr(int fd);

  std::shared_ptr<ProcessGroup> group_;
  std::shared_ptr<Interrupter> interrupter_;
  int stdin_fd_;
  int stdout_fd_;
  std::string buffer_;  // read but not yet handed out
  size_t buffer_pos_ = 0;
  bool eof_ = false;
  std::shared_ptr<StderrTail> stderr_tail_;
  std::shared_ptr<Interrupter> stderr_stop_;
  std::shared_ptr<std::atomic<bool>> stderr_done_;
  std::thread stderr_thread_;
};

// Starts processes for sessions; stateless.
class ChildSpawner {
 public:
  // Throws Error with the system's text when the process cannot be started.
  std::unique_ptr<ChildShell> spawn(const SpawnSpec& spec) const;
};

}  // namespace lumadrift::agent
