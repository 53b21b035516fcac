#pragma once
// The git guard kept awake while a sandbox's processes live: an inotify watch on every folder of
// the writable roots judges each new or changed git entry at once (a background job needs no
// command to end to plant one), with a full judgement at a short interval where the kernel ran out
// of watches (longer on a tree that takes long to judge). Whenever something fails the rule, the
// sandbox's processes are stopped first and the entry is moved aside after, so a loop cannot keep
// putting one back.
//
// Thread rules: one thread of its own; every method may run on any thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent-core/src/sandbox/git_guard.h"

namespace lumadrift::agent::sandbox {

class GitWatch {
 public:
  static constexpr int kScanIntervalMs = 200;

  // Watches `guard`'s roots; `stop` ends the sandbox's processes and returns once they are gone.
  // `watch_limit` stands in for the kernel's limit (tests).
  GitWatch(std::shared_ptr<GitGuard> guard, std::function<void()> stop, size_t watch_limit = SIZE_MAX);
  ~GitWatch();
  GitWatch(const GitWatch&) = delete;
  GitWatch& operator=(const GitWatch&) = delete;

  // Judges everything now (after a command, at the session's end); stops the processes and moves
  // aside what fails.
  void sweep();
  // Ends the watch (the processes are gone); a last sweep follows.
  void finish();
  // What was moved aside since the last call.
  std::vector<GitCorrection> take_corrections();
  // Whether the processes were stopped for a planted entry.
  bool stopped() const { return stopped_.load(); }
  // Whether every folder is watched (false: the interval scan stands in).
  bool complete() const { return !degraded_.load(); }

 private:
  void run();
  void add_tree(const std::string& dir);
  void act();
  void act_locked(std::vector<GitProblem> problems);

  std::shared_ptr<GitGuard> guard_;
  std::function<void()> stop_;
  size_t watch_limit_;
  int inotify_ = -1;
  int wake_[2] = {-1, -1};
  std::map<int, std::string> dirs_;  // watch descriptor -> folder (watch thread only)
  std::atomic<bool> degraded_{false};
  std::atomic<bool> quit_{false};
  std::atomic<bool> stopped_{false};
  std::mutex act_mutex_;
  std::mutex corrections_mutex_;
  std::vector<GitCorrection> corrections_;
  std::thread thread_;
};

}  // namespace lumadrift::agent::sandbox
