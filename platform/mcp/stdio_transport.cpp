/*
 * Runs a server as a child process and exchanges newline-delimited JSON with it over pipes.
 * spawn() creates the pipes, the child and the Shared state; start() then launches two detached
 * readers, one turning output lines into callbacks, the other copying standard error to the log
 * within a budget. send() writes from the caller's thread, and close() hands the waiting and
 * killing to a third detached task. Each task holds its own reference to Shared, so the state
 * outlives the StdioTransport. A registry by process id lets end_stdio_servers() stop whatever is
 * left when the program ends.
 */
#include "platform/mcp/stdio_transport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "platform/base/json.h"
#include "platform/base/utf8.h"
#include "platform/log/logger.h"
#include "platform/mcp/inbound.h"
#include "platform/mcp/server_log.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/spawn.h"

namespace lumadrift::mcp {

namespace {

std::string os_error(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

// A program with a slash is returned unchecked, so a wrong path fails only at the spawn. Otherwise
// the search uses the PATH in `env`, not this process's own, and the last one if it is repeated.
std::optional<std::string> find_program(const std::string& program,
                                        const std::vector<std::pair<std::string, std::string>>& env) {
  if (program.find('/') != std::string::npos) return program;
  std::string path;
  for (const auto& [k, v] : env)
    if (k == "PATH") path = v;
  size_t start = 0;
  // `<=` lets a trailing empty entry count as the current directory: for "/bin:" the second pass
  // starts at 5, equal to the size, and tries "./" plus the program. A missing PATH gives that
  // single try as well.
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

// With the signal ignored, writing to a server that has gone fails with EPIPE, which send() turns
// into an error, instead of ending the whole process.
void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

// The servers started and not yet reaped, by process id: what end_stdio_servers stops. Never
// destroyed, since the process ends without running static destructors.
struct LiveServers {
  std::mutex mutex;
  // Weak references, so the registry does not keep a finished connection's state alive.
  std::map<pid_t, std::weak_ptr<StdioTransport::Shared>> by_pid;
};
LiveServers& live_servers() {
  static auto* live = new LiveServers;
  return *live;
}

// Closes the server's input, once (the first of close() and the end of the program).
bool close_input(StdioTransport::Shared& shared);

// Whether the child has left (reaped here, or by whoever waited for it first).
bool has_exited(pid_t pid) {
  int status = 0;
  const pid_t r = ::waitpid(pid, &status, WNOHANG);
  // 0 means still running. ECHILD counts as gone because close() and end_stdio_servers() may both
  // poll the same child, and only one of them can reap it.
  return r == pid || (r < 0 && errno == ECHILD);
}

}  // namespace

// The limit counts input bytes before escaping, so the result can be longer: 300 bytes of 0x01
// become 1200 characters.
std::string escape_for_log(std::string_view text, size_t max_bytes) {
  bool cut = false;
  if (text.size() > max_bytes) {
    text = utf8::byte_prefix(text, max_bytes);
    cut = true;
  }
  std::string out;
  out.reserve(text.size());
  // Unsigned, because where char is signed the bytes of a multi-byte character would be negative
  // and fall into the control-character branch.
  for (unsigned char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  if (cut) out += "...";
  return out;
}

struct StdioTransport::Shared {
  StdioLimits limits;
  std::string server_name;
  pid_t pid = -1;
  int in_fd = -1;  // the child's standard input (we write)
  int out_fd = -1;
  int err_fd = -1;
  // Keeps the lines of concurrent senders from mixing, and keeps in_fd from being closed during a
  // write.
  std::mutex write_mutex;
  // Guards `events` only; it is not held while a callback runs.
  std::mutex mutex;
  TransportEvents events;
  std::atomic<bool> closed{false};
  std::atomic<bool> stop_readers{false};
  std::atomic<bool> close_reported{false};
  std::atomic<bool> mended_noted{false};  // bad UTF-8 is logged once per connection

  void report_closed(const std::string& reason) {
    // Both the output reader and the closing task report the end. The first one wins, and its
    // reason is the one the peer sees.
    if (close_reported.exchange(true)) return;
    TransportEvents copy;
    {
      // Copied so that the callback runs without the lock and may call back into the transport.
      std::lock_guard lock(mutex);
      copy = events;
    }
    if (copy.on_closed) copy.on_closed(reason);
  }
};

std::unique_ptr<StdioTransport> StdioTransport::spawn(const StdioCommand& command, StdioLimits limits) {
  keep_large_blocks_returnable();
  ignore_sigpipe();
  auto program = find_program(command.program, command.env);
  if (!program) throw Error(os_error(ENOENT));
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Close-on-exec keeps these descriptors out of other children. One that inherited the write end
  // of a server's input would keep that server from seeing end of file after close().
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) throw Error(os_error(errno));
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    // Saved first, since close() may overwrite errno.
    int e = errno;
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    throw Error(os_error(e));
  }
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    int e = errno;
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1]}) ::close(fd);
    throw Error(os_error(e));
  }
  // The child's argv[0] stays the name as the command gave it, while the file that is run is the
  // resolved path.
  runtime::SpawnRequest request{.program = *program, .argv = {command.program}, .cwd = command.cwd};
  request.argv.insert(request.argv.end(), command.args.begin(), command.args.end());
  request.fds = {runtime::ChildFd::copy(in_pipe[0], 0), runtime::ChildFd::copy(out_pipe[1], 1),
                 runtime::ChildFd::copy(err_pipe[1], 2)};
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, so the SIGPIPE setting made above would otherwise
  // pass to the server. The empty mask likewise undoes whatever the calling thread has blocked.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // 0 makes the child leader of a new group whose id is its own pid, which is why kill(-pid) later
  // reaches its helpers too.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  request.attributes = &attr;
  std::vector<std::string> env_text;
  for (const auto& [k, v] : command.env) env_text.push_back(k + "=" + v);
  request.env = std::move(env_text);

  pid_t pid = -1;
  int rc = runtime::spawn_child(request, pid);
  posix_spawnattr_destroy(&attr);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // The child's ends are closed by now on both paths. If this process kept the write end of the
  // output pipe, the reader would never see end of file.
  if (rc != 0) {
    ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    throw Error(os_error(rc));
  }
  auto shared = std::make_shared<Shared>();
  shared->limits = limits;
  shared->server_name = command.server_name;
  shared->pid = pid;
  shared->in_fd = in_pipe[1];
  shared->out_fd = out_pipe[0];
  shared->err_fd = err_pipe[0];
  ::fcntl(shared->in_fd, F_SETFL, ::fcntl(shared->in_fd, F_GETFL) | O_NONBLOCK);
  {
    static std::once_flag once;
    // Test programs end through quick_exit; the program itself calls end_stdio_servers.
    std::call_once(once, [] { std::at_quick_exit([] { end_stdio_servers(); }); });
    auto& live = live_servers();
    std::lock_guard lock(live.mutex);
    live.by_pid[pid] = shared;
  }
  return std::unique_ptr<StdioTransport>(new StdioTransport(std::move(shared)));
}

// Returns without waiting for the child, since close() leaves that to a detached task.
StdioTransport::~StdioTransport() { close(); }

int StdioTransport::pid() const { return shared_->pid; }

namespace {

// Reads the server's messages, one per line, until end of file or until the readers are stopped.
// A line longer than the limit is dropped as it arrives (only its ends are kept), so memory stays
// bounded and the connection carries on. False when reading failed.
template <class OnLine, class OnOversized>
bool read_messages(int fd, size_t max_line, OnLine on_line, OnOversized on_oversized, std::atomic<bool>& stop) {
  std::string buffer;
  std::optional<OversizedMessage> oversized;
  std::vector<char> chunk(65536);
  while (!stop.load()) {
    pollfd p{fd, POLLIN, 0};
    // The timeout lets a silent server's reader notice `stop` within about 200 ms.
    int ready = ::poll(&p, 1, 200);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (ready == 0) continue;
    ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    // Text left in `buffer` without a newline is not handed on.
    if (n == 0) return true;
    std::string_view data(chunk.data(), static_cast<size_t>(n));
    while (!data.empty()) {
      const size_t nl = data.find('\n');
      // Inside an overlong line: pieces go to `oversized` until its newline arrives, then normal
      // reading resumes with the rest of the chunk.
      if (oversized) {
        oversized->add(data.substr(0, nl));
        if (nl == std::string_view::npos) break;
        on_oversized(*oversized);
        oversized.reset();
        data.remove_prefix(nl + 1);
        continue;
      }
      if (nl == std::string_view::npos) {
        buffer.append(data);
        if (buffer.size() > max_line) {
          oversized.emplace();
          oversized->add(buffer);
          // Swapped with an empty string because clear() would keep the large allocation.
          std::string().swap(buffer);
        }
        break;
      }
      buffer.append(data.substr(0, nl));
      data.remove_prefix(nl + 1);
      // The last piece can be what crosses the limit: with max_line 10, 8 bytes buffered and 5
      // more before the newline make 13. A carriage return counts here, as it is stripped only
      // afterwards.
      if (buffer.size() > max_line) {
        OversizedMessage whole;
        whole.add(buffer);
        std::string().swap(buffer);
        on_oversized(whole);
        continue;
      }
      std::string_view line(buffer);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      // The view points into `buffer`, so it is valid only during this call.
      on_line(line);
      if (buffer.capacity() > (size_t{1} << 20)) {
        std::string().swap(buffer);
        release_freed_memory();
      } else {
        buffer.clear();
      }
    }
  }
  return true;
}

}  // namespace

bool read_server_lines(int fd, size_t max_line, const std::function<void(std::string_view)>& on_line,
                       const std::function<void(const OversizedMessage&)>& on_oversized) {
  // Never set, so the loop ends only at end of file or on an error.
  std::atomic<bool> stop{false};
  return read_messages(fd, max_line, on_line, on_oversized, stop);
}

void StdioTransport::start(TransportEvents events) {
  {
    // Stored before the readers start, so that the first message already finds its callbacks.
    std::lock_guard lock(shared_->mutex);
    shared_->events = std::move(events);
  }
  auto shared = shared_;
  runtime::spawn_blocking([shared] {
    auto events = [&] {
      std::lock_guard lock(shared->mutex);
      return shared->events;
    };
    auto on_line = [&](std::string_view line) {
      if (line.find_first_not_of(" \t") == std::string_view::npos) return;
      std::string bad_bytes;
      auto message = parse_server_message(line, &bad_bytes);
      if (!message) {
        LD_LOG_WARN("MCP server '{}' sent a line that is not JSON: {}", shared->server_name, escape_for_log(line, 300));
        return;
      }
      if (!bad_bytes.empty() && !shared->mended_noted.exchange(true)) {
        LD_LOG_WARN("MCP server '{}' sent text that is not valid UTF-8 ({}); it is read with replacement characters",
                    shared->server_name, bad_bytes);
      }
      auto copy = events();
      if (copy.on_message) copy.on_message(std::move(*message));
    };
    auto on_oversized = [&](const OversizedMessage& message) {
      // The id is recovered from the kept ends of the message. When there is one, the waiting
      // request fails at once; without one, the drop is only logged.
      const auto id = message.response_id();
      LD_LOG_WARN("MCP server '{}' sent a message of {} bytes, over the {}-byte limit; it was dropped",
                  shared->server_name, message.size(), shared->limits.max_message_bytes);
      release_freed_memory();
      auto copy = events();
      if (id && copy.on_request_failed) copy.on_request_failed(*id, answer_too_large(shared->limits.max_message_bytes));
    };
    std::string reason = "server closed its output";
    // An exception from a callback lands here as well and ends the reading.
    try {
      read_messages(shared->out_fd, shared->limits.max_message_bytes, on_line, on_oversized, shared->stop_readers);
    } catch (const std::exception& e) {
      // Whatever ends the reader, the peer hears that the connection is over.
      LD_LOG_WARN("Reading MCP server '{}' failed: {}", shared->server_name, e.what());
      reason = "reading the server failed";
    }
    ::close(shared->out_fd);
    shared->report_closed(reason);
  }).detach();
  runtime::spawn_blocking([shared] {
    ServerLogBudget budget(shared->server_name, "standard error",
                           ServerLogBudget::Limits{.max_bytes = shared->limits.max_logged_stderr_bytes});
    auto on_line = [&](std::string_view line) {
      if (!budget.take(line.size())) return;
      log::emit_text(log::Level::Info, kServerOutputTarget,
                     fmt::format("MCP server '{}' stderr: {}", shared->server_name, escape_for_log(line)));
    };
    // Overlong stderr lines are logged in pieces rather than ending the reader. Once the budget is
    // spent the rest is only drained, in large reads: a flood costs little more than its copy.
    std::string buffer;
    std::vector<char> chunk(16384);
    while (!shared->stop_readers.load()) {
      pollfd p{shared->err_fd, POLLIN, 0};
      int ready = ::poll(&p, 1, 200);
      if (ready < 0 && errno != EINTR) break;
      if (ready <= 0) continue;
      ssize_t n = ::read(shared->err_fd, chunk.data(), chunk.size());
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) break;
      // The first read after the budget is spent enlarges the chunk to 1 MiB and discards the
      // unfinished line; later reads are thrown away without being parsed.
      if (budget.spent()) {
        if (chunk.size() < (size_t{1} << 20)) {
          chunk.resize(size_t{1} << 20);
          std::string().swap(buffer);
        }
        continue;
      }
      buffer.append(chunk.data(), static_cast<size_t>(n));
      size_t start = 0;
      for (size_t nl; (nl = buffer.find('\n', start)) != std::string::npos; start = nl + 1) {
        on_line(std::string_view(buffer.data() + start, nl - start));
      }
      buffer.erase(0, start);
      // Bounds the memory of a line that never ends. escape_for_log() then keeps at most the first
      // 4000 bytes of the piece.
      if (buffer.size() > 8192) {
        on_line(buffer);
        buffer.clear();
      }
    }
    ::close(shared->err_fd);
  }).detach();
}

void StdioTransport::send(const nlohmann::json& message) {
  if (shared_->closed.load()) throw RequestError::closed();
  // Invalid UTF-8 is replaced instead of throwing. Newlines inside strings are escaped by the
  // dump, so the one appended below is the only one and marks the end of the message.
  std::string line = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  line.push_back('\n');
  std::lock_guard lock(shared_->write_mutex);
  // Taken after the lock, so waiting for another sender does not count. It covers the whole
  // message, not each write.
  const auto deadline = std::chrono::steady_clock::now() + shared_->limits.write_limit;
  size_t off = 0;
  while (off < line.size()) {
    // Checked again under the lock: close_input() sets `closed` before it takes this lock and
    // closes the descriptor, so in_fd is still open if the flag is false here.
    if (shared_->closed.load()) throw RequestError::closed();
    // The descriptor is non-blocking, so a full pipe gives EAGAIN here; a blocking write would
    // hold the lock and stall close().
    ssize_t n = ::write(shared_->in_fd, line.data() + off, line.size() - off);
    if (n > 0) {
      off += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      if (std::chrono::steady_clock::now() >= deadline) {
        throw RequestError::send("the server does not read its input");
      }
      pollfd p{shared_->in_fd, POLLOUT, 0};
      ::poll(&p, 1, 100);
      continue;
    }
    throw RequestError::send(os_error(n < 0 ? errno : EPIPE));
  }
}

namespace {

bool close_input(StdioTransport::Shared& shared) {
  // The flag goes up before the lock is requested, so a sender stuck on a full pipe gives up and
  // releases it. False tells the caller that someone else has already begun closing.
  if (shared.closed.exchange(true)) return false;
  // A writer may still be inside send(); it sees `closed` within its next poll.
  std::lock_guard lock(shared.write_mutex);
  ::close(shared.in_fd);
  return true;
}

}  // namespace

void end_stdio_servers() {
  std::vector<std::shared_ptr<StdioTransport::Shared>> running;
  {
    auto& live = live_servers();
    std::lock_guard lock(live.mutex);
    for (auto& [pid, weak] : live.by_pid)
      if (auto shared = weak.lock()) running.push_back(std::move(shared));
    live.by_pid.clear();
  }
  if (running.empty()) return;
  // A server whose close() is under way may still be in the list; its input is not closed twice,
  // but it is waited for here too.
  for (auto& shared : running) close_input(*shared);
  // All of them at once: the same grace as one close, then the same signals.
  auto wait_all = [&](std::chrono::milliseconds within) {
    const auto until = std::chrono::steady_clock::now() + within;
    while (true) {
      std::erase_if(running, [](const auto& shared) { return has_exited(shared->pid); });
      if (running.empty() || std::chrono::steady_clock::now() >= until) return;
      ::usleep(10'000);
    }
  };
  std::vector<pid_t> groups;
  groups.reserve(running.size());
  // Recorded before wait_all() removes the servers that leave, so that the helpers of those are
  // killed as well.
  for (const auto& shared : running) groups.push_back(shared->pid);
  // The first server's grace serves for all. With the default of 2 s, the two waits take about 4 s
  // at most, however many servers there are.
  wait_all(running.front()->limits.exit_grace);
  for (const auto& shared : running) ::kill(-shared->pid, SIGTERM);
  if (!running.empty()) wait_all(running.front()->limits.exit_grace);
  // Whatever the leaders did, helpers left in their groups go too.
  for (pid_t group : groups) ::kill(-group, SIGKILL);
}

void StdioTransport::close() {
  // Later calls, the destructor's included, stop here, so only one task ever waits for the child.
  if (!close_input(*shared_)) return;
  auto shared = shared_;
  runtime::spawn_blocking([shared] {
    auto exited = [&](std::chrono::milliseconds within) {
      const auto until = std::chrono::steady_clock::now() + within;
      while (true) {
        if (has_exited(shared->pid)) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        ::usleep(10'000);
      }
    };
    bool gone = exited(shared->limits.exit_grace);
    if (!gone) {
      ::kill(-shared->pid, SIGTERM);
      gone = exited(shared->limits.exit_grace);
    }
    // Whatever the leader did, helpers it left in its group go too.
    ::kill(-shared->pid, SIGKILL);
    // Needed only if the child outlasted both waits; otherwise it has already been reaped. After
    // SIGKILL this wait is expected to be short.
    if (!gone) ::waitpid(shared->pid, nullptr, 0);
    {
      auto& live = live_servers();
      std::lock_guard lock(live.mutex);
      live.by_pid.erase(shared->pid);
    }
    // Ends the readers even if a process that moved to another group still holds the pipes open,
    // in which case no end of file would come.
    shared->stop_readers.store(true);
    shared->report_closed("closed by client");
  }).detach();
}

}  // namespace lumadrift::mcp
