#include "agent-core/src/documents/decode_worker/client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "agent-core/src/documents/decode_worker/protocol.h"
#include "platform/runtime/spawn.h"

namespace lumadrift::agent::decode_worker {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kProgramName = "lumadrift-decoder";
// What one reply may bring back: the largest text a reader makes (64 MB of PDF text) with room to
// spare. A worker that sends more is killed.
constexpr uint64_t kMaxReplyBytes = 160ull * 1024 * 1024;
constexpr size_t kStderrTail = 4096;

std::mutex& program_mutex() {
  static std::mutex m;
  return m;
}
fs::path& program_override() {
  static fs::path p;
  return p;
}

std::string seconds_text(std::chrono::milliseconds ms) {
  const auto s = std::max<int64_t>(1, (ms.count() + 999) / 1000);
  return fmt::format("{} second{}", s, s == 1 ? "" : "s");
}

std::string step_text(const Subject& subject, std::chrono::milliseconds limit) {
  return fmt::format("This {} takes longer to read than {} may (one {} took more than {})", subject.noun, subject.kind,
                     subject.step, seconds_text(limit));
}

// Reaps workers that were killed after a whole answer, off the job's path: the kernel takes a
// millisecond or two to take a worker's address space down, which its caller need not wait for.
class Reaper {
 public:
  static Reaper& instance() {
    static Reaper* reaper = new Reaper;  // its thread waits for the program's whole life
    return *reaper;
  }

  // Reaps `pid` later; true when it will, false when no thread could take it (the caller reaps).
  bool adopt(pid_t pid) {
    const std::lock_guard lock(mutex_);
    if (!started_) {
      try {
        std::thread([this] { reap_forever(); }).detach();
      } catch (const std::system_error&) {
        return false;
      }
      started_ = true;
    }
    pids_.push_back(pid);
    waiting_.notify_one();
    return true;
  }

 private:
  [[noreturn]] void reap_forever() {
    for (;;) {
      pid_t pid;
      {
        std::unique_lock lock(mutex_);
        waiting_.wait(lock, [this] { return !pids_.empty(); });
        pid = pids_.front();
        pids_.pop_front();
      }
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable waiting_;
  std::deque<pid_t> pids_;
  bool started_ = false;
};

// Closes what it holds, kills the worker's group and reaps it, whatever way the run ends.
struct Run {
  int channel = -1;
  int err = -1;
  int wake[2] = {-1, -1};
  pid_t pid = -1;
  bool reaped = false;
  int status = 0;
  rusage usage{};

  void kill_group() const {
    if (pid > 0 && !reaped) ::kill(-pid, SIGKILL);
  }
  // After a whole answer: the worker is killed and reaped later, by the reaper.
  void release() {
    kill_group();
    if (pid > 0 && !reaped) reaped = Reaper::instance().adopt(pid);
  }
  void reap() {
    if (pid <= 0 || reaped) return;
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    reaped = true;
  }
  ~Run() {
    kill_group();
    reap();
    for (int fd : {channel, err, wake[0], wake[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
};

// A worker started and waiting for its request.
struct Started {
  pid_t pid = -1;
  int channel = -1;
  int err = -1;
};

// `warm`: the job a spare prepares for while it waits (empty: none).
Started start_worker(const fs::path& program, const Limits& limits, std::string_view warm = {}) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    throw DecodeError(DecodeFailure::Unavailable,
                      fmt::format("the decoder could not be started: {}", std::strerror(errno)));
  }
  int err_pipe[2];
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    const int err = errno;
    ::close(pair[0]);
    ::close(pair[1]);
    throw DecodeError(DecodeFailure::Unavailable,
                      fmt::format("the decoder could not be started: {}", std::strerror(err)));
  }
  runtime::SpawnRequest spawn{.program = program.string(), .argv = {program.string()}};
  for (std::string& arg : limit_arguments(limits)) spawn.argv.push_back(std::move(arg));
  if (!warm.empty()) spawn.argv.push_back(fmt::format("{}{}", kWarmArgument, warm));
  spawn.env = std::vector<std::string>{};
  spawn.fds = {runtime::ChildFd::open("/dev/null", O_RDONLY, 0), runtime::ChildFd::open("/dev/null", O_WRONLY, 1),
               runtime::ChildFd::copy(err_pipe[1], 2), runtime::ChildFd::copy(pair[1], kChannelFd)};
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigfillset(&defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  spawn.attributes = &attributes;
  pid_t pid = 0;
  const int rc = runtime::spawn_child(spawn, pid);
  posix_spawnattr_destroy(&attributes);
  ::close(pair[1]);
  ::close(err_pipe[1]);
  if (rc != 0) {
    ::close(pair[0]);
    ::close(err_pipe[0]);
    throw DecodeError(DecodeFailure::Unavailable,
                      fmt::format("the decoder {} could not be started: {}", program.string(), std::strerror(rc)));
  }
  return Started{pid, pair[0], err_pipe[0]};
}

// One spare worker per program and set of limits, started ahead of the job that will take it: a
// job then waits for no program to load (16-19 ms). A spare warms up for a job of the kind that
// started it (the next is most likely alike) and runs no outside bytes before its request; one
// that ended meanwhile is reaped and replaced.
struct Spares {
  std::mutex mutex;
  std::map<std::string, Started> waiting;
};

Spares& spares() {
  static Spares* instance = new Spares;  // left to the program's exit, which ends the spares too
  return *instance;
}

std::string spare_key(const fs::path& program, const Limits& limits) {
  std::string key = program.string();
  for (const std::string& arg : limit_arguments(limits)) key += ' ' + arg;
  return key;
}

void discard(Started& started) {
  ::kill(-started.pid, SIGKILL);
  while (::waitpid(started.pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  ::close(started.channel);
  ::close(started.err);
}

Started take_spare(const fs::path& program, const Limits& limits) {
  std::optional<Started> spare;
  {
    const std::lock_guard lock(spares().mutex);
    const auto it = spares().waiting.find(spare_key(program, limits));
    if (it != spares().waiting.end()) {
      spare = it->second;
      spares().waiting.erase(it);
    }
  }
  if (spare) {
    if (::waitpid(spare->pid, nullptr, WNOHANG) == 0) return *spare;
    ::close(spare->channel);
    ::close(spare->err);
  }
  return start_worker(program, limits);
}

void keep_spare(const fs::path& program, const Limits& limits, std::string_view warm) {
  const std::string key = spare_key(program, limits);
  {
    const std::lock_guard lock(spares().mutex);
    if (spares().waiting.contains(key)) return;
  }
  Started started;
  try {
    started = start_worker(program, limits, warm);
  } catch (const DecodeError&) {
    return;  // the job's own start reports it
  }
  const std::lock_guard lock(spares().mutex);
  if (!spares().waiting.emplace(key, started).second) discard(started);
}

std::string stopped_text(const Subject& subject) { return fmt::format("Reading this {} was stopped", subject.noun); }

// How the watch of a job ended, and what the channel brought.
enum class Ending { None, Reply, Deadline, Step, Stopped, Protocol };

struct Outcome {
  Ending ending = Ending::None;
  std::optional<JobReply> reply;
  std::optional<Json> failure;
  std::string tail;  // the last words on standard error
};

void begin(Run& run, const Started& started) {
  run.pid = started.pid;
  run.channel = started.channel;
  run.err = started.err;
  if (::pipe2(run.wake, O_CLOEXEC | O_NONBLOCK) != 0) run.wake[0] = run.wake[1] = -1;
}

void send_request(const Run& run, const JobRequest& request) {
  try {
    write_request(run.channel, Json{{"job", request.job}, {"params", request.params}}.dump(), request.input_fd);
  } catch (const Error&) {
    // The worker ended before it read its request: how it ended says why.
  }
  (void)::fcntl(run.channel, F_SETFL, O_NONBLOCK);
}

void keep_tail(std::string& tail, std::string_view more) {
  tail.append(more);
  if (tail.size() > kStderrTail) tail.erase(0, tail.size() - kStderrTail);
}

// Takes one frame of the answer; throws Error when it breaks the protocol.
void take_frame(Frame& frame, Outcome& outcome, size_t& blobs_wanted) {
  if (frame.type == FrameType::Reply && !outcome.reply && !outcome.failure) {
    Json message = parse_json(frame.payload);
    if (message.value("ok", false)) {
      outcome.reply = JobReply{message.contains("result") ? message["result"] : Json::object(), {}};
      blobs_wanted = message.value("blobs", size_t{0});
      if (blobs_wanted == 0) outcome.ending = Ending::Reply;
    } else {
      outcome.failure = std::move(message);
      outcome.ending = Ending::Reply;
    }
  } else if (frame.type == FrameType::Blob && outcome.reply && outcome.reply->blobs.size() < blobs_wanted) {
    outcome.reply->blobs.push_back(std::move(frame.payload));
    if (outcome.reply->blobs.size() == blobs_wanted) outcome.ending = Ending::Reply;
  } else {
    throw Error("the decoder broke its protocol");
  }
}

// What the watch of one job's channel holds between two reads.
struct Channel {
  FrameReader frames{kMaxReplyBytes};
  size_t blobs_wanted = 0;
  uint64_t received = 0;
  std::chrono::steady_clock::time_point step_deadline;
};

// Takes the bytes that arrived on the channel: a progress frame starts the next step's time, the
// others build the answer. False once the worker has closed the channel.
bool read_channel(const Run& run, std::string& buffer, Channel& channel, Outcome& outcome, const Limits& limits) {
  const ssize_t n = ::read(run.channel, buffer.data(), buffer.size());
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (n <= 0) return false;
  channel.received += static_cast<uint64_t>(n);
  try {
    if (channel.received > kMaxReplyBytes + (1 << 20)) throw Error("the decoder's reply is too long");
    channel.frames.feed(std::string_view(buffer.data(), static_cast<size_t>(n)));
    while (outcome.ending == Ending::None) {
      std::optional<Frame> frame = channel.frames.next();
      if (!frame) break;
      if (frame->type == FrameType::Progress && !outcome.reply && !outcome.failure) {
        channel.step_deadline = std::chrono::steady_clock::now() + limits.step;
      } else {
        take_frame(*frame, outcome, channel.blobs_wanted);
      }
    }
  } catch (const std::exception&) {
    outcome.ending = Ending::Protocol;
  }
  return true;
}

// Watches the channel, the error pipe and the Stop until the answer is whole or a limit passes.
Outcome watch(const Run& run, const Limits& limits, const runtime::CancellationToken& cancel) {
  Outcome outcome;
  Channel channel;
  const auto deadline = std::chrono::steady_clock::now() + limits.deadline;
  channel.step_deadline = std::chrono::steady_clock::now() + limits.step;
  bool err_open = true;
  std::string buffer(1 << 16, '\0');
  while (outcome.ending == Ending::None) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline || now >= channel.step_deadline) {
      outcome.ending = now >= deadline ? Ending::Deadline : Ending::Step;
      break;
    }
    const auto wait =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::min(deadline, channel.step_deadline) - now);
    pollfd fds[3] = {{run.channel, POLLIN, 0}, {err_open ? run.err : -1, POLLIN, 0}, {run.wake[0], POLLIN, 0}};
    const int ready = ::poll(fds, 3, static_cast<int>(std::clamp<int64_t>(wait.count() + 1, 1, 1000)));
    if (ready < 0 && errno != EINTR) break;
    if (fds[2].revents != 0 || cancel.is_cancelled()) {
      outcome.ending = Ending::Stopped;
      break;
    }
    if (fds[1].revents != 0) {
      const ssize_t n = ::read(run.err, buffer.data(), buffer.size());
      if (n > 0) {
        keep_tail(outcome.tail, std::string_view(buffer.data(), static_cast<size_t>(n)));
      } else if (n == 0 || errno != EINTR) {
        err_open = false;
      }
    }
    // A closed channel: the worker ended, and how it ended says why.
    if (fds[0].revents != 0 && !read_channel(run, buffer, channel, outcome, limits)) break;
  }
  return outcome;
}

// Ends a worker that sent no whole answer and collects how it ended: its status and the last words
// of a library that aborted.
void end(Run& run, Outcome& outcome) {
  run.kill_group();
  run.reap();
  std::string buffer(1 << 16, '\0');
  for (;;) {
    const ssize_t n = ::read(run.err, buffer.data(), buffer.size());
    if (n <= 0) break;
    keep_tail(outcome.tail, std::string_view(buffer.data(), static_cast<size_t>(n)));
  }
}

JobReply reply_of(Outcome outcome, const Subject& subject, const Limits& limits) {
  if (!outcome.failure) return std::move(*outcome.reply);
  const std::string text = outcome.failure->value("error", std::string("the decoder failed"));
  // A decoder that reports its allocation failure itself met the same limit.
  if (says_out_of_memory(text)) throw DecodeError(DecodeFailure::Memory, memory_text(subject, limits.memory_bytes));
  throw DecodeError(
      outcome.failure->value("type", std::string()) == "office" ? DecodeFailure::Office : DecodeFailure::Decoder, text);
}

// The failure of a worker that sent no whole answer, told from how the watch ended and how the
// worker did.
[[noreturn]] void throw_failure(const Outcome& outcome, const Run& run, const Subject& subject, const Limits& limits,
                                const fs::path& program) {
  if (outcome.ending == Ending::Stopped) throw DecodeError(DecodeFailure::Stopped, stopped_text(subject));
  if (outcome.ending == Ending::Deadline) throw DecodeError(DecodeFailure::Time, time_text(subject, limits.deadline));
  if (outcome.ending == Ending::Step) throw DecodeError(DecodeFailure::Time, step_text(subject, limits.step));
  const int status = run.status;
  if (WIFEXITED(status) && WEXITSTATUS(status) == kOutOfMemoryExit) {
    throw DecodeError(DecodeFailure::Memory, memory_text(subject, limits.memory_bytes));
  }
  const double cpu = static_cast<double>(run.usage.ru_utime.tv_sec + run.usage.ru_stime.tv_sec);
  if (WIFSIGNALED(status) && (WTERMSIG(status) == SIGXCPU ||
                              (WTERMSIG(status) == SIGKILL && cpu >= static_cast<double>(limits.cpu.count())))) {
    throw DecodeError(DecodeFailure::Time,
                      time_text(subject, std::chrono::duration_cast<std::chrono::milliseconds>(limits.cpu)));
  }
  if (says_out_of_memory(outcome.tail)) {
    throw DecodeError(DecodeFailure::Memory, memory_text(subject, limits.memory_bytes));
  }
  if (outcome.ending == Ending::Protocol) {
    throw DecodeError(DecodeFailure::Crash, fmt::format("The decoder of this {} sent a broken answer", subject.noun));
  }
  if (WIFSIGNALED(status)) {
    throw DecodeError(DecodeFailure::Crash,
                      fmt::format("The decoder of this {} crashed ({})", subject.noun, strsignal(WTERMSIG(status))));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
    throw DecodeError(DecodeFailure::Unavailable, fmt::format("the decoder {} could not be started", program.string()));
  }
  throw DecodeError(DecodeFailure::Crash, fmt::format("The decoder of this {} ended without an answer (status {})",
                                                      subject.noun, WIFEXITED(status) ? WEXITSTATUS(status) : -1));
}

}  // namespace

std::string time_text(const Subject& subject, std::chrono::milliseconds limit) {
  return fmt::format("This {} takes longer to read than {} may ({})", subject.noun, subject.kind, seconds_text(limit));
}

bool says_out_of_memory(std::string_view tail) {
  // The words of the C++ library, poppler, libvips, zlib and ffmpeg when an allocation fails.
  for (std::string_view mark :
       {"out of memory", "bad_alloc", "failed to allocate", "Failed to allocate", "Cannot allocate memory",
        "Could not allocate memory", "Insufficient memory", "insufficient memory", "memory exhausted"}) {
    if (tail.find(mark) != std::string_view::npos) return true;
  }
  return false;
}

std::string memory_text(const Subject& subject, uint64_t limit_bytes) {
  return fmt::format("This {} needs more memory than {} may use ({} MB)", subject.noun, subject.kind,
                     limit_bytes / (1024UL * 1024));
}

void set_decoder_program(fs::path program) {
  const std::lock_guard lock(program_mutex());
  program_override() = std::move(program);
}

fs::path decoder_program() {
  {
    const std::lock_guard lock(program_mutex());
    if (!program_override().empty()) return program_override();
  }
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fs::path(kProgramName);
  fs::path beside = self.parent_path() / kProgramName;
  if (fs::is_regular_file(beside, ec)) return beside;
  fs::path installed = self.parent_path().parent_path() / "lib" / "lumadrift" / kProgramName;
  if (fs::is_regular_file(installed, ec)) return installed;
  return beside;
}

tools::UniqueFd input_from_bytes(std::string_view bytes) {
  tools::UniqueFd fd(::memfd_create("lumadrift-decode-input", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (fd.get() < 0) throw Error(fmt::format("cannot hold the input for the decoder: {}", std::strerror(errno)));
  tools::write_all(fd.get(), bytes.data(), bytes.size());
  (void)::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
  // The worker gets a read-only descriptor of the same file.
  tools::UniqueFd read_only(::open(fmt::format("/proc/self/fd/{}", fd.get()).c_str(), O_RDONLY | O_CLOEXEC));
  return read_only.get() >= 0 ? std::move(read_only) : std::move(fd);
}

JobReply run_decode_job(const JobRequest& request, const Subject& subject, const Limits& limits,
                        const runtime::CancellationToken& cancel, const StartObserver& on_start) {
  if (cancel.is_cancelled()) throw DecodeError(DecodeFailure::Stopped, stopped_text(subject));
  const fs::path program = decoder_program();
  Run run;
  begin(run, take_spare(program, limits));
  if (on_start) on_start(run.pid);
  const int wake_write = run.wake[1];
  runtime::CancellationToken::Registration on_stop = cancel.on_cancel([wake_write] {
    if (wake_write >= 0) (void)!::write(wake_write, "x", 1);
  });
  send_request(run, request);
  // The next job's worker starts once this one has its request, so that start delays nothing of
  // this job: it loads and warms up while this one works.
  keep_spare(program, limits, request.job);
  Outcome outcome = watch(run, limits, cancel);
  on_stop.reset();
  if (outcome.ending == Ending::Reply) {
    run.release();
    return reply_of(std::move(outcome), subject, limits);
  }
  end(run, outcome);
  throw_failure(outcome, run, subject, limits, program);
}

}  // namespace lumadrift::agent::decode_worker
