#include "agent-core/src/sandbox/git_watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>

#include "platform/log/logger.h"

namespace lumadrift::agent::sandbox {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kMask =
    IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_ATTRIB | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

// Names that matter only inside a git folder; anything else is judged only when a ".git" or a
// folder shaped like a git folder is on its way.
bool may_matter(const fs::path& path, bool is_dir) {
  if (is_dir) return true;
  for (const auto& part : path)
    if (part == ".git") return true;
  const std::string name = path.filename().string();
  const std::string parent = path.parent_path().filename().string();
  for (const char* n :
       {"config", "config.worktree", "commondir", "gitdir", "HEAD", "alternates", "attributes", "git-rebase-todo"})
    if (name == n) return true;
  return parent == "hooks" || parent == "info" || parent == "modules" || parent == "worktrees";
}

}  // namespace

GitWatch::GitWatch(std::shared_ptr<GitGuard> guard, std::function<void()> stop, size_t watch_limit)
    : guard_(std::move(guard)), stop_(std::move(stop)), watch_limit_(watch_limit) {
  inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
  if (inotify_ < 0) {
    LD_LOG_WARN("🛡️ [sandbox] No file watch for git folders ({}); judging at an interval", std::strerror(errno));
    degraded_ = true;
  }
  if (inotify_ >= 0)
    for (const auto& root : guard_->roots()) add_tree(root.string());
  if (degraded_)
    LD_LOG_WARN("🛡️ [sandbox] Not every folder could be watched; git folders are judged at an interval");
  thread_ = std::thread([this] { run(); });
}

GitWatch::~GitWatch() {
  finish();
  if (inotify_ >= 0) ::close(inotify_);
  for (int fd : wake_)
    if (fd >= 0) ::close(fd);
}

void GitWatch::finish() {
  if (thread_.joinable()) {
    quit_ = true;
    if (wake_[1] >= 0) {
      const char c = 1;
      [[maybe_unused]] ssize_t n = ::write(wake_[1], &c, 1);
    }
    thread_.join();
    sweep();
    guard_->release();
  }
}

void GitWatch::add_tree(const std::string& dir) {
  if (dirs_.size() >= watch_limit_) {
    degraded_ = true;
    return;
  }
  const int wd = ::inotify_add_watch(inotify_, dir.c_str(), kMask);
  if (wd < 0) {
    // Out of watches, or a folder the command closed: the interval judgement covers what is not
    // watched. A folder gone meanwhile needs nothing.
    if (errno != ENOENT && errno != ENOTDIR) degraded_ = true;
    return;
  }
  dirs_[wd] = dir;  // the same folder seen again (renamed) keeps its descriptor and takes its new name
  std::vector<std::string> subfolders;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string_view name(e->d_name);
      if (name == "." || name == "..") continue;
      struct stat st {};
      const std::string path = dir + "/" + e->d_name;
      if (e->d_type == DT_DIR || (e->d_type == DT_UNKNOWN && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
        subfolders.push_back(path);
    }
    ::closedir(d);
  }
  for (const auto& sub : subfolders) add_tree(sub);
}

void GitWatch::act() {
  std::lock_guard lock(act_mutex_);
  // Judged again as a whole first: a file caught half made (or already gone) stops nothing.
  act_locked(guard_->judge_all());
}

void GitWatch::act_locked(std::vector<GitProblem> problems) {
  // Until nothing fails: processes of the stopped sandbox may still be on their way out. A pointer
  // that leads outside only through a link in a git folder waits for that link to go first.
  for (int round = 0; round < 20 && !problems.empty(); ++round) {
    if (!stopped_.exchange(true))
      LD_LOG_WARN("🛡️ [sandbox] A command planted git control files; stopping the session");
    if (stop_) stop_();
    const bool others = std::any_of(problems.begin(), problems.end(), [](const GitProblem& p) { return !p.pointer; });
    if (others) std::erase_if(problems, [](const GitProblem& p) { return p.pointer; });
    std::vector<GitCorrection> done = guard_->correct(problems);
    {
      std::lock_guard c(corrections_mutex_);
      corrections_.insert(corrections_.end(), done.begin(), done.end());
    }
    const bool moved = std::any_of(done.begin(), done.end(), [](const GitCorrection& c) { return c.moved_to; });
    problems = guard_->judge_all();
    if (!moved && !others) break;  // what cannot be moved is reported once
    if (!problems.empty() && !others) ::usleep(20000);
  }
}

void GitWatch::sweep() {
  // After any judgement under way: what it moved is reported with this one.
  std::lock_guard lock(act_mutex_);
  std::vector<GitProblem> problems = guard_->judge_all();
  if (!problems.empty()) act_locked(std::move(problems));
}

std::vector<GitCorrection> GitWatch::take_corrections() {
  std::lock_guard lock(corrections_mutex_);
  return std::exchange(corrections_, {});
}

void GitWatch::run() {
  alignas(inotify_event) char buffer[64 * 1024];
  // The interval judgement takes at most a fifth of a core on a tree too large to judge quickly.
  int interval_ms = kScanIntervalMs;
  for (;;) {
    pollfd fds[2] = {{inotify_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    const bool interval = degraded_ || wake_[0] < 0;
    const int n = ::poll(fds, 2, interval ? interval_ms : -1);
    if (quit_ || fds[1].revents) return;
    if (n < 0 && errno != EINTR) return;
    if (n == 0) {
      const auto start = std::chrono::steady_clock::now();
      sweep();
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      interval_ms = std::max<int>(kScanIntervalMs, static_cast<int>(std::min<int64_t>(took.count() * 4, 60000)));
      continue;
    }
    std::set<fs::path> changed;
    bool overflow = false;
    for (;;) {
      const ssize_t got = inotify_ >= 0 ? ::read(inotify_, buffer, sizeof buffer) : -1;
      if (got <= 0) break;
      for (ssize_t at = 0; at < got;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        if (e->mask & IN_Q_OVERFLOW) {
          overflow = true;
          continue;
        }
        if (e->mask & IN_IGNORED) {
          dirs_.erase(e->wd);
          continue;
        }
        auto it = dirs_.find(e->wd);
        if (it == dirs_.end()) continue;
        fs::path path = it->second;
        if (e->len > 0) path /= e->name;
        const bool is_dir = e->mask & IN_ISDIR;
        // A folder made, moved in or opened up again (chmod) is watched from now on.
        if (is_dir && (e->mask & (IN_CREATE | IN_MOVED_TO | IN_ATTRIB))) add_tree(path.string());
        if (may_matter(path, is_dir && (e->mask & (IN_CREATE | IN_MOVED_TO)))) changed.insert(path);
      }
    }
    if (overflow || degraded_) {
      sweep();
      continue;
    }
    const bool failing = std::any_of(changed.begin(), changed.end(),
                                     [&](const fs::path& path) { return !guard_->judge_around(path).empty(); });
    if (failing) act();
  }
}

}  // namespace lumadrift::agent::sandbox
