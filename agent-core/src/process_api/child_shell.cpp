#include "agent-core/src/process_api/child_shell.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "agent-core/src/process_api/host_routes.h"
#include "agent-core/src/process_api/socket_scope.h"
#include "agent-core/src/process_api/user_network.h"
#include "platform/base/error.h"
#include "platform/log/logger.h"
#include "platform/runtime/spawn.h"

namespace lumadrift::agent {

namespace {

std::string errno_text(int err) { return std::strerror(err); }

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

// ---- Interrupter ------------------------------------------------------------------------------

Interrupter::Interrupter() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (fd_ < 0) throw Error(fmt::format("eventfd: {}", errno_text(errno)));
}

Interrupter::~Interrupter() { ::close(fd_); }

void Interrupter::fire() {
  uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(fd_, &one, sizeof one);
}

void Interrupter::reset() {
  uint64_t value = 0;
  [[maybe_unused]] auto n = ::read(fd_, &value, sizeof value);
}

bool Interrupter::fired() const {
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

// ---- ChildShell -------------------------------------------------------------------------------

ChildShell::ChildShell(pid_t pid, int stdin_fd, int stdout_fd, int stderr_fd)
    : group_(std::make_shared<ProcessGroup>(pid)),
      interrupter_(std::make_shared<Interrupter>()),
      stdin_fd_(stdin_fd),
      stdout_fd_(stdout_fd),
      stderr_tail_(std::make_shared<StderrTail>()),
      stderr_stop_(std::make_shared<Interrupter>()),
      stderr_done_(std::make_shared<std::atomic<bool>>(stderr_fd < 0)) {
  buffer_.reserve(kReadBuffer);
  if (stderr_fd >= 0) {
    stderr_thread_ = std::thread([fd = stderr_fd, tail = stderr_tail_, stop = stderr_stop_, done = stderr_done_] {
      char chunk[1024];
      for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stop->fd(), POLLIN, 0}};
        int r = ::poll(fds, 2, -1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 || (fds[1].revents & POLLIN)) break;
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        tail->append(std::string_view(chunk, static_cast<size_t>(n)));
      }
      ::close(fd);
      done->store(true);
    });
  }
}

ChildShell::~ChildShell() {
  if (!group_->try_reap()) {
    start_kill();
    // Reap out of line so that discarding never waits and leaves no zombie behind.
    if (!group_->try_reap()) {
      std::thread([group = group_] { group->wait_for(std::chrono::seconds(60)); }).detach();
    }
  }
  stderr_stop_->fire();
  if (stderr_thread_.joinable()) stderr_thread_.join();
  close_fd(stdin_fd_);
  close_fd(stdout_fd_);
}

void ChildShell::write_all(std::string_view data) {
  // A shell that died closes its end; the write must fail with EPIPE instead of raising SIGPIPE in
  // the whole program. The signal is blocked on this thread and a pending one is swallowed.
  sigset_t pipe_set, old_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  int failure = 0;
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(stdin_fd_, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failure = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (failure == EPIPE) {
    timespec zero{0, 0};
    sigtimedwait(&pipe_set, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  if (failure) throw Error(errno_text(failure));
}

ReadStatus ChildShell::read_line(std::string& out, std::optional<std::chrono::steady_clock::time_point> deadline,
                                 size_t max_bytes, std::string& error) {
  size_t taken = 0;
  for (;;) {
    if (buffer_pos_ < buffer_.size()) {
      const char* start = buffer_.data() + buffer_pos_;
      size_t avail = buffer_.size() - buffer_pos_;
      // NOLINTNEXTLINE(bugprone-not-null-terminated-result): a search only; append takes the length.
      if (const void* nl = std::memchr(start, '\n', avail)) {
        size_t len = static_cast<const char*>(nl) - start + 1;
        out.append(start, len);
        buffer_pos_ += len;
        return ReadStatus::Line;
      }
      out.append(start, avail);
      taken += avail;
      buffer_pos_ = buffer_.size();
      if (taken >= max_bytes) return ReadStatus::Partial;
    }
    if (eof_) return taken > 0 ? ReadStatus::Line : ReadStatus::Eof;

    int timeout_ms = -1;
    if (deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return ReadStatus::TimedOut;
      timeout_ms = static_cast<int>(std::min<int64_t>(left.count(), 1 << 30));
    }
    pollfd fds[2] = {{interrupter_->fd(), POLLIN, 0}, {stdout_fd_, POLLIN, 0}};
    int r = ::poll(fds, 2, timeout_ms);
    if (r < 0) {
      if (errno == EINTR) continue;
      error = errno_text(errno);
      return ReadStatus::Failed;
    }
    if (fds[0].revents & POLLIN) return ReadStatus::Interrupted;
    if (r == 0) continue;  // the deadline is checked at the top
    buffer_.resize(kReadBuffer);
    ssize_t n = ::read(stdout_fd_, buffer_.data(), kReadBuffer);
    if (n < 0) {
      buffer_.clear();
      buffer_pos_ = 0;
      if (errno == EINTR || errno == EAGAIN) continue;
      error = errno_text(errno);
      return ReadStatus::Failed;
    }
    buffer_.resize(static_cast<size_t>(n));
    buffer_pos_ = 0;
    if (n == 0) eof_ = true;
  }
}

void ChildShell::start_kill() { group_->signal(SIGKILL); }

std::optional<pid_t> ChildShell::pid() const {
  if (group_->status()) return std::nullopt;
  return group_->leader();
}

bool ChildShell::is_alive() { return !group_->try_reap(); }

void ChildShell::kill() {
  start_kill();
  group_->wait_for(kKillWait);
}

void ChildShell::wait_dead() {
  while (!group_->wait_for(std::chrono::hours(1))) {
  }
}

std::optional<int> ChildShell::wait_exit(std::chrono::milliseconds limit) {
  if (!group_->wait_for(limit)) return std::nullopt;
  return group_->status();
}

bool ChildShell::wait_stderr_reader(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!stderr_done_->load()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// ---- ChildSpawner -----------------------------------------------------------------------------

namespace {

// A copy of `fd` above every number a child is given, so that putting one descriptor in place never
// overwrites the source of another.
int high_copy(int fd) {
  int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 100);
  if (high < 0) throw Error(errno_text(errno));
  return high;
}

struct Pipe {
  int read = -1, write = -1;
  Pipe() {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) throw Error(errno_text(errno));
    read = p[0];
    write = p[1];
    // High numbers: these are dup2'd onto the child's fixed ones.
    int r = high_copy(read), w = high_copy(write);
    ::close(read);
    ::close(write);
    read = r;
    write = w;
  }
  ~Pipe() {
    close_fd(read);
    close_fd(write);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
};

// The pipes between the sandbox and its network stack (see user_network.h).
struct NetworkPipes {
  Pipe info, ready, sync;
};

// Reads the sandbox's report until it names the namespace's process.
pid_t read_child_pid(int fd) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::string report;
  for (;;) {
    if (auto pid = child_pid_of_report(report)) return *pid;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || report.size() > 65536) throw Error("the sandbox did not report its network namespace");
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    char chunk[512];
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw Error("the sandbox ended before its network was set up");
    report.append(chunk, static_cast<size_t>(n));
  }
}

// Reads `fd` until its end into `out`, keeping only the last `keep` bytes.
void read_to_end(int fd, std::string& out, size_t keep) {
  char chunk[4096];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    out.append(chunk, static_cast<size_t>(n));
    if (out.size() > keep) out.erase(0, out.size() - keep);
  }
}

// The sandbox adds the loopback address of its namespace itself and gives up when it is there
// already; the stack brings the same device up, which gives it that address. So the stack starts
// once the namespace lists the address. A table that cannot be read (a restricted /proc) is not
// waited for.
void wait_for_sandbox_loopback(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  const std::string table = "/proc/" + std::to_string(pid) + "/net/fib_trie";
  auto pause = std::chrono::microseconds(100);
  for (;;) {
    int fd = ::open(table.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      if (errno == ENOENT || errno == ESRCH) throw Error("the sandbox ended before its network was set up");
      return;
    }
    std::string text;
    read_to_end(fd, text, std::string::npos);
    ::close(fd);
    if (loopback_address_listed(text)) return;
    if (std::chrono::steady_clock::now() >= deadline) throw Error("the sandbox did not set up its network namespace");
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(5000));
  }
}

// Starts the network stack for the namespace of `pid`. It ends when the sandbox closes its end of
// the sync pipe; its exit status is collected by a thread of its own.
void start_network_stack(const UserNetwork& net, pid_t pid, NetworkPipes& pipes) {
  // Its messages are kept for the log when it fails.
  Pipe messages;
  posix_spawnattr_t attr;
  init_group_leader_spawn(attr);
  // Host loopback off: the namespace reaches the world, not this machine's local services.
  runtime::SpawnRequest request{
      .program = net.program,
      .argv = {net.program, "--configure", "--mtu=65520", "--disable-host-loopback", "--enable-sandbox",
               "--enable-seccomp", "--exit-fd=3", "--ready-fd=4", std::to_string(pid), "tap0"},
      .fds = {runtime::ChildFd::open("/dev/null", O_RDONLY, 0), runtime::ChildFd::open("/dev/null", O_WRONLY, 1),
              runtime::ChildFd::copy(messages.write, 2), runtime::ChildFd::copy(pipes.sync.read, 3),
              runtime::ChildFd::copy(pipes.ready.write, 4)},
      .attributes = &attr};
  pid_t stack = -1;
  int rc = runtime::spawn_child(request, stack);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw Error(fmt::format("cannot start the sandbox's network ({}): {}", net.program, errno_text(rc)));
  close_fd(messages.write);
  std::thread([stack, fd = std::exchange(messages.read, -1)] {
    std::string tail;
    read_to_end(fd, tail, 4096);
    ::close(fd);
    int status = 0;
    while (::waitpid(stack, &status, 0) < 0 && errno == EINTR) {
    }
    // Its normal end is the sandbox's; anything else leaves the command without a network.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      LD_LOG_WARN("🛡️ [bash] The sandbox's network stack failed (status {}): {}", status, tail);
  }).detach();
}

// A set-user-ID or set-group-ID program would lose its privileges under no_new_privs.
bool set_id_program(const std::string& program) {
  struct stat st {};
  return program.find('/') != std::string::npos && ::stat(program.c_str(), &st) == 0 &&
         (st.st_mode & (S_ISUID | S_ISGID)) != 0;
}

}  // namespace

std::unique_ptr<ChildShell> ChildSpawner::spawn(const SpawnSpec& spec) const {
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  auto close_all = [&] {
    for (int* p : {in, out, err}) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
  };
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) {
    int e = errno;
    close_all();
    throw Error(errno_text(e));
  }

  runtime::SpawnRequest request{.program = spec.program, .search_path = true, .argv = {spec.program}};
  request.argv.insert(request.argv.end(), spec.args.begin(), spec.args.end());
  request.fds = {runtime::ChildFd::copy(in[0], 0), runtime::ChildFd::copy(out[1], 1),
                 runtime::ChildFd::copy(err[1], 2)};
  for (const auto& [fd, path] : spec.read_fds) request.fds.push_back(runtime::ChildFd::open(path, O_RDONLY, fd));
  std::optional<NetworkPipes> net_pipes;
  if (spec.user_network) {
    try {
      net_pipes.emplace();
    } catch (const Error&) {
      close_all();
      throw;
    }
    const UserNetwork& net = *spec.user_network;
    request.fds.push_back(runtime::ChildFd::copy(net_pipes->info.write, net.info_fd));
    request.fds.push_back(runtime::ChildFd::copy(net_pipes->ready.read, net.block_fd));
    request.fds.push_back(runtime::ChildFd::copy(net_pipes->sync.write, net.sync_fd));
  }
  request.cwd = spec.cwd;

  // A group of its own, default signal dispositions and an empty mask, whatever this thread has.
  posix_spawnattr_t attr;
  init_group_leader_spawn(attr);
  request.attributes = &attr;

  if (spec.env) {
    std::vector<std::string> env;
    for (const auto& [k, v] : *spec.env) env.push_back(k + "=" + v);
    request.env = std::move(env);
  }

  pid_t pid = -1;
  int rc = 0;
  auto start = [&] { rc = runtime::spawn_child(request, pid); };
  if (spec.confinement) {
    try {
      if (!spec.confinement->apply) throw Error("the kernel's rules for this command came without their backend");
      spec.confinement->apply(*spec.confinement, start);
    } catch (const Error&) {
      posix_spawnattr_destroy(&attr);
      close_all();
      throw;
    }
  } else if (spec.scope_abstract_sockets && abstract_socket_scope_available() && !set_id_program(spec.program)) {
    start_in_abstract_socket_scope(start);
  } else {
    start();
  }
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    close_all();
    throw Error(errno_text(rc));
  }
  close_fd(in[0]);
  close_fd(out[1]);
  close_fd(err[1]);
  std::unique_ptr<ChildShell> shell(new ChildShell(pid, in[1], out[0], err[0]));
  if (net_pipes) {
    // Only the sandbox holds these ends now: its exit closes the sync pipe, and the stack with it.
    close_fd(net_pipes->info.write);
    close_fd(net_pipes->ready.read);
    close_fd(net_pipes->sync.write);
    // A failure discards the shell, which kills the sandbox.
    const pid_t namespace_pid = read_child_pid(net_pipes->info.read);
    wait_for_sandbox_loopback(namespace_pid);
    // Before the stack is up, so the command never sees the machine's own addresses reachable.
    sandbox::route_addresses_away(namespace_pid, sandbox::host_ipv4_addresses());
    start_network_stack(*spec.user_network, namespace_pid, *net_pipes);
  }
  return shell;
}

}  // namespace lumadrift::agent
