/*
 * Finds the ffmpeg programs, runs them as child processes under limits, and turns their output
 * into video details, single PNG frames and a tiled sheet of frames. A caller probes first: the
 * demuxer name read there is what the frame functions need, and they refuse a name outside the
 * single-file list. The video travels as an open descriptor handed to the child, not as a path.
 * Every run goes through one child runner, which reports how the run ended through flags and a
 * wait status; its two callers turn these into errors.
 */
#include "agent-core/src/documents/video/video.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agent-core/src/documents/decode_worker/client.h"
#include "agent-core/src/documents/decode_worker/launcher.h"
#include "platform/base/ascii.h"
#include "platform/base/error.h"
#include "platform/base/utf8.h"
#include "platform/runtime/spawn.h"

namespace lumadrift::agent::video {
namespace fs = std::filesystem;
namespace {

// The threads each decoder, filter graph and encoder of a frame may use.
constexpr const char* kDecoderThreads = "2";
constexpr size_t kErrorTailBytes = size_t{64} * 1024;

// Gives the last line without its line ending: "a\nb\r\n" gives "b". Only one final line feed is
// dropped, so text ending in two gives an empty string.
std::string last_line(std::string_view text) {
  std::string_view t = text;
  if (t.ends_with('\n')) t.remove_suffix(1);
  const size_t nl = t.rfind('\n');
  std::string_view line = nl == std::string_view::npos ? t : t.substr(nl + 1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return std::string(trim(line));
}

// Accepts a plain decimal number that fills the whole of `s`. The first check is needed because
// strtod skips leading space and would take an empty text as 0; the letter check refuses
// hexadecimal, "inf" and "nan", which strtod would take.
std::optional<double> parse_number(std::string_view s) {
  const std::string text(s);
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || text.find_first_of("xXnN") != std::string::npos) return std::nullopt;
  return v;
}

}  // namespace

std::optional<fs::path> find_tool(std::string_view name) {
  std::vector<std::string> folders;
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest(path);
    for (;;) {
      const size_t colon = rest.find(':');
      folders.emplace_back(rest.substr(0, colon));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  // Searched after the folders of PATH, so a program found through PATH wins over one here.
  for (const char* fixed : {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/opt/local/bin"})
    folders.emplace_back(fixed);
  for (const std::string& folder : folders) {
    const fs::path candidate = fs::path(folder) / name;
    // With an error code, a folder that is missing or cannot be read counts as no match instead of
    // throwing.
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

namespace {

// What a program's run left: its output, the tail of its standard error and how it ended.
struct ChildRun {
  std::string out;
  std::string err;
  // The raw wait status, to be read with the WIF macros. The runner's own kill also shows here as
  // SIGKILL, so callers look at the three flags first.
  int status = 0;
  // The CPU time in it lets run_confined tell a kill at the CPU limit from another kill.
  rusage usage{};
  // At most one of these three flags is set, since setting one ends the read loop.
  bool timed_out = false;
  bool stopped = false;
  bool too_long = false;
};

// Called after each read, so standard error stays bounded however much the program writes; the end
// is kept because the failure message is taken from the last line.
void keep_tail(std::string& text) {
  if (text.size() > kErrorTailBytes) text.erase(0, text.size() - kErrorTailBytes);
}

// Runs `argv` in a process group of its own with empty standard input; the whole group is killed at
// the deadline, at a stop, and when the output passes kMaxOutputBytes. `shown` names the program in
// the start failure.
ChildRun run_child(const std::string& shown, const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                   const runtime::CancellationToken& cancel, int input_fd) {
  // Close-on-exec keeps these ends out of other programs started meanwhile; a stray copy of a
  // write end would hold off the end of file that the read loop waits for.
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0)
    throw Error(fmt::format("{} failed to start: {}", shown, std::strerror(errno)));
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    // Saved first, because the closes below may overwrite errno.
    const int err = errno;
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    throw Error(fmt::format("{} failed to start: {}", shown, std::strerror(err)));
  }
  runtime::SpawnRequest request{.program = argv.front(), .argv = argv};
  request.fds = {runtime::ChildFd::open("/dev/null", O_RDONLY, 0), runtime::ChildFd::copy(out_pipe[1], 1),
                 runtime::ChildFd::copy(err_pipe[1], 2)};
  if (input_fd >= 0) request.fds.push_back(runtime::ChildFd::copy(input_fd, kInputFd));
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigfillset(&defaults);
  // Group 0 makes the child the leader of a new group whose id is its own pid, which is what lets
  // `kill(-pid, ...)` reach its descendants too.
  posix_spawnattr_setpgroup(&attributes, 0);
  // A blocked-signal mask and ignored signals both survive exec, so the child is given an empty
  // mask and default handling whatever this process has set.
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  request.attributes = &attributes;
  pid_t pid = 0;
  const int rc = runtime::spawn_child(request, pid);
  // The parent's copies of the write ends are closed next, on success and failure alike: while
  // they stay open, the reads below would never see end of file.
  posix_spawnattr_destroy(&attributes);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (rc != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    throw Error(fmt::format("{} failed to start: {}", shown, std::strerror(rc)));
  }
  ChildRun run;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool out_open = true, err_open = true;
  // A stop wakes the wait through a pipe of its own, so the program is killed at once.
  int wake[2] = {-1, -1};
  // The write end does not block, so a stop can never hang the thread that cancels. Without the
  // pipe both ends are -1, which poll ignores, and a stop is noticed by the check after each poll,
  // within about a second.
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) wake[0] = wake[1] = -1;
  const int wake_write = wake[1];
  runtime::CancellationToken::Registration on_stop = cancel.on_cancel([wake_write] {
    if (wake_write >= 0) (void)!::write(wake_write, "x", 1);
  });
  char buffer[65536];
  // Runs until both pipes reach end of file, which needs every process holding a write end to
  // close it, not just the leader to exit.
  while (out_open || err_open) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The cast drops fractions, so less than one millisecond left already counts as the deadline.
    if (left.count() <= 0) {
      run.timed_out = true;
      break;
    }
    // A stream that has ended is passed as -1, which poll skips; its hang-up would otherwise wake
    // the loop at once on every round.
    pollfd fds[3] = {{out_open ? out_pipe[0] : -1, POLLIN, 0},
                     {err_open ? err_pipe[0] : -1, POLLIN, 0},
                     {wake[0], POLLIN, 0}};
    // The cap of 1000 ms bounds how long a stop can go unseen without the wake pipe, and keeps a
    // long limit within poll's int.
    const int ready = ::poll(fds, 3, static_cast<int>(std::min<int64_t>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) break;
    if (fds[2].revents != 0 || cancel.is_cancelled()) {
      run.stopped = true;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A hang-up is read as well: data may still be waiting in the pipe, and only a read of 0
      // bytes marks the stream as ended.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? run.out : run.err).append(buffer, static_cast<size_t>(n));
        keep_tail(run.err);
      } else if (n == 0 || errno != EINTR) {
        (i == 0 ? out_open : err_open) = false;
      }
    }
    // Checked once per round, after at most one read of the output, so the text passes the limit
    // by no more than one buffer.
    if (run.out.size() > kMaxOutputBytes) {
      run.too_long = true;
      break;
    }
  }
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  // Must come before the wait, which would otherwise block on a program that is still running.
  if (run.timed_out || run.stopped || run.too_long) ::kill(-pid, SIGKILL);
  // Whatever the program left running in its group ends with it; the leader, ended but not yet
  // reaped, keeps the group's id from being reused meanwhile.
  siginfo_t ended{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  ::kill(-pid, SIGKILL);
  // This reaps the leader and frees its pid, so no signal may be sent to the group after it.
  while (::wait4(pid, &run.status, 0, &run.usage) < 0 && errno == EINTR) {
  }
  // The callback may still run (on the thread that cancels) until it is unregistered.
  on_stop.reset();
  // Closed only after the callback is unregistered; earlier, a late stop could write to a
  // descriptor number already reused.
  if (wake[0] >= 0) ::close(wake[0]);
  if (wake[1] >= 0) ::close(wake[1]);
  return run;
}

bool succeeded(const ChildRun& run) { return WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0; }

[[noreturn]] void throw_failed(const std::string& shown, const ChildRun& run) {
  // The kept tail may begin in the middle of a UTF-8 character, so it is made valid before it goes
  // into a message.
  throw Error(fmt::format("{} failed: {}", shown, last_line(utf8_or_replacement(run.err))));
}

const decode_worker::Subject& video_subject() {
  static const decode_worker::Subject subject{"video", "a video", "frame"};
  return subject;
}

}  // namespace

// Returns the program's standard output, or throws with the reason. It adds no limits beyond the
// time and output ones of run_child; run_confined is the counterpart for reading a video.
std::string run(const fs::path& program, const std::vector<std::string>& args, std::chrono::milliseconds limit,
                const runtime::CancellationToken& cancel, int input_fd) {
  const std::string shown = program.string();
  if (cancel.is_cancelled()) throw Error(fmt::format("{} was stopped", shown));
  std::vector<std::string> argv{shown};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildRun result = run_child(shown, argv, limit, cancel, input_fd);
  // The flags come before the exit status: a run this side killed also fails `succeeded`, and
  // would be reported with whatever line the program wrote last.
  if (result.stopped) throw Error(fmt::format("{} was stopped", shown));
  if (result.timed_out) throw Error(fmt::format("{} timed out", shown));
  if (result.too_long) throw Error(fmt::format("{} wrote more than {} MB", shown, kMaxOutputBytes >> 20));
  if (!succeeded(result)) throw_failed(shown, result);
  // The move is spelled out because a member of a local is not moved by a plain return.
  return std::move(result.out);
}

// Like `run`, but the command is wrapped by confined_command with `limits`, and failures that can
// be told apart become a DecodeError with a kind. The order of the checks matters: own kills
// first, then success, a failed launch, CPU time, memory, and last the program's own message.
std::string run_confined(const fs::path& program, const std::vector<std::string>& args,
                         const runtime::CancellationToken& cancel, int input_fd, const decode_worker::Limits& limits) {
  const std::string shown = program.string();
  if (cancel.is_cancelled()) throw Error(fmt::format("{} was stopped", shown));
  ChildRun result =
      run_child(shown, decode_worker::confined_command(program, args, limits), limits.deadline, cancel, input_fd);
  using decode_worker::DecodeError;
  using decode_worker::DecodeFailure;
  if (result.stopped) throw DecodeError(DecodeFailure::Stopped, fmt::format("{} was stopped", shown));
  if (result.timed_out) {
    throw DecodeError(DecodeFailure::Time, decode_worker::time_text(video_subject(), limits.deadline));
  }
  if (result.too_long) throw Error(fmt::format("{} wrote more than {} MB", shown, kMaxOutputBytes >> 20));
  if (succeeded(result)) return std::move(result.out);
  const std::string err = utf8_or_replacement(result.err);
  const std::string line = last_line(err);
  // Both the exit code and the prefix must match, since the program itself might end with the same
  // code for reasons of its own.
  if (WIFEXITED(result.status) && WEXITSTATUS(result.status) == decode_worker::kLaunchFailedExit &&
      line.starts_with(decode_worker::kLaunchFailedPrefix)) {
    throw DecodeError(DecodeFailure::Unavailable, fmt::format("{} failed to start: {}", shown,
                                                              line.substr(decode_worker::kLaunchFailedPrefix.size())));
  }
  const double cpu = static_cast<double>(result.usage.ru_utime.tv_sec + result.usage.ru_stime.tv_sec);
  // SIGXCPU always means the CPU limit. SIGKILL can come from elsewhere, so it counts only when
  // the CPU time used has reached the limit; otherwise the checks below decide.
  if (WIFSIGNALED(result.status) &&
      (WTERMSIG(result.status) == SIGXCPU ||
       (WTERMSIG(result.status) == SIGKILL && cpu >= static_cast<double>(limits.cpu.count())))) {
    throw DecodeError(DecodeFailure::Time, decode_worker::time_text(video_subject(), limits.cpu));
  }
  if (decode_worker::says_out_of_memory(err)) {
    throw DecodeError(DecodeFailure::Memory, decode_worker::memory_text(video_subject(), limits.memory_bytes));
  }
  throw_failed(shown, result);
}

// Fills in what the JSON holds and leaves the rest empty; it does not throw on malformed text.
// Text that is no JSON object gives an empty result, whose empty demuxer then makes `probe` refuse
// the file.
VideoInfo parse_probe(std::string_view text) {
  VideoInfo info;
  const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (!doc.is_object()) return info;
  const auto string_at = [](const nlohmann::json& o, const char* key) -> std::optional<std::string> {
    if (!o.is_object() || !o.contains(key) || !o[key].is_string()) return std::nullopt;
    return o[key].get<std::string>();
  };
  const auto size_at = [](const nlohmann::json& o, const char* key) -> std::optional<uint32_t> {
    if (!o.contains(key) || !o[key].is_number_unsigned()) return std::nullopt;
    return static_cast<uint32_t>(o[key].get<uint64_t>());
  };
  if (doc.contains("streams") && doc["streams"].is_array()) {
    // These point into `doc`, which stays unchanged while they are used. The first stream of each
    // kind is taken, later ones are ignored.
    const nlohmann::json* video = nullptr;
    const nlohmann::json* audio = nullptr;
    for (const auto& s : doc["streams"]) {
      const auto type = string_at(s, "codec_type");
      if (!video && type == "video") video = &s;
      if (!audio && type == "audio") audio = &s;
    }
    if (video) {
      // The rate is a fraction: "30000/1001" gives about 29.97. "0/0" leaves it empty, as both
      // parts must be above zero, which also rules out a division by zero.
      if (const auto rate = string_at(*video, "avg_frame_rate")) {
        const size_t slash = rate->find('/');
        if (slash != std::string::npos) {
          const auto num = parse_number(std::string_view(*rate).substr(0, slash));
          const auto den = parse_number(std::string_view(*rate).substr(slash + 1));
          if (num && den && *num > 0 && *den > 0) info.fps = *num / *den;
        }
      }
      info.width = size_at(*video, "width");
      info.height = size_at(*video, "height");
      info.video_codec = string_at(*video, "codec_name");
    }
    if (audio) info.audio_codec = string_at(*audio, "codec_name");
  }
  if (doc.contains("format")) {
    const nlohmann::json& format = doc["format"];
    // A duration that is no number, such as "N/A", leaves the field empty.
    if (const auto d = string_at(format, "duration")) info.duration = parse_number(*d);
    info.format_name = string_at(format, "format_long_name");
    const auto short_names = string_at(format, "format_name");
    // The short name is shown only when there is no long one.
    if (!info.format_name) info.format_name = short_names;
    // "mov,mp4,m4a,3gp,3g2,mj2": the demuxer's name is the first.
    if (short_names) info.demuxer = short_names->substr(0, short_names->find(','));
  }
  return info;
}

// Joins the known parts, for example "QuickTime / MOV, 1:05, 1920x1080, 29.97 fps, video h264, no
// audio". Unknown parts are left out, except that a missing audio codec is stated.
std::string VideoInfo::summary() const {
  std::vector<std::string> parts;
  if (format_name) parts.push_back(*format_name);
  if (duration) parts.push_back(format_timestamp(*duration));
  if (width && height) parts.push_back(fmt::format("{}x{}", *width, *height));
  if (fps) parts.push_back(fmt::format("{:.2f} fps", *fps));
  if (video_codec) parts.push_back("video " + *video_codec);
  parts.push_back(audio_codec ? "audio " + *audio_codec : "no audio");
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? ", " : "") + parts[i];
  return out;
}

// Compares with whole entries of the comma-separated list, so neither part of a name nor several
// names joined by commas match. frame_at relies on this, as it passes the name on as ffmpeg's
// whitelist.
bool is_single_file_demuxer(std::string_view demuxer) {
  if (demuxer.empty()) return false;
  std::string_view rest = kSingleFileDemuxers;
  for (;;) {
    const size_t comma = rest.find(',');
    if (rest.substr(0, comma) == demuxer) return true;
    if (comma == std::string_view::npos) return false;
    rest.remove_prefix(comma + 1);
  }
}

VideoInfo probe(const fs::path& ffprobe, int video, const runtime::CancellationToken& cancel) {
  // The common lists get a clear answer; the whitelist below refuses them (and any other) anyway.
  char head[64];
  // pread leaves the file position alone; the child's copy of the descriptor shares that position,
  // so a plain read here would move it for ffprobe too. An empty or failed read just skips this
  // check.
  const ssize_t got = ::pread(video, head, sizeof head, 0);
  if (got > 0) {
    std::string_view start(head, static_cast<size_t>(got));
    // A byte order mark and leading white space are passed over so that they do not hide a list's
    // opening words.
    if (start.starts_with("\xEF\xBB\xBF")) start.remove_prefix(3);
    while (!start.empty() && std::isspace(static_cast<unsigned char>(start.front()))) start.remove_prefix(1);
    if (start.starts_with("#EXTM3U") || start.starts_with("ffconcat") || start.starts_with("<?xml") ||
        start.starts_with("<MPD") || start.starts_with("<smil") || start.starts_with("[playlist]")) {
      throw Error("the file is a playlist or a list of other files, not a video; such lists are not followed");
    }
  }
  // The whitelist is checked after the format is guessed and before its header is read, so a
  // playlist is refused before any entry is opened. References inside mov files (drefs) stay off.
  const std::string out = run_confined(ffprobe,
                                       {"-v", "error", "-threads", kDecoderThreads, "-protocol_whitelist", "file",
                                        "-format_whitelist", std::string(kSingleFileDemuxers), "-enable_drefs", "0",
                                        "-show_format", "-show_streams", "-of", "json", std::string(kInputArgument)},
                                       cancel, video);
  VideoInfo info = parse_probe(utf8_or_replacement(out));
  // An output without a usable format name ends here too, so a returned `info` always has a
  // demuxer that frame_at accepts.
  if (!is_single_file_demuxer(info.demuxer)) {
    throw Error(fmt::format("{} reported a format that is not a single-file video container", ffprobe.string()));
  }
  return info;
}

std::string frame_at(const fs::path& ffmpeg, int video, std::string_view demuxer, double seconds,
                     std::optional<uint32_t> width, const runtime::CancellationToken& cancel) {
  if (!is_single_file_demuxer(demuxer)) throw Error(fmt::format("not a single-file video container: {}", demuxer));
  // The threads are few and fixed, so what a frame costs does not grow with the computer's cores.
  std::vector<std::string> args{"-v",
                                "error",
                                "-filter_threads",
                                kDecoderThreads,
                                "-threads",
                                kDecoderThreads,
                                "-protocol_whitelist",
                                "file",
                                "-format_whitelist",
                                std::string(demuxer),
                                "-f",
                                std::string(demuxer)};
  // The option exists only for mov; ffmpeg refuses options the chosen demuxer does not take.
  if (demuxer == "mov") {
    args.emplace_back("-enable_drefs");
    args.emplace_back("0");
  }
  // ffmpeg applies options to the next file named, so the order counts: those before "-i" govern
  // reading, those after it the PNG output. "-ss" before "-i" seeks in the input instead of
  // decoding everything up to the time.
  for (std::string a : {std::string("-ss"), fmt::format("{:.3f}", seconds), std::string("-i"),
                        std::string(kInputArgument), std::string("-frames:v"), std::string("1")})
    args.push_back(std::move(a));
  if (width) {
    args.push_back("-vf");
    // With -2 the height follows from the aspect ratio, rounded to an even number: 1920x1080 at
    // width 320 gives 180.
    args.push_back(fmt::format("scale={}:-2", *width));
  }
  for (const char* a : {"-threads", kDecoderThreads, "-f", "image2pipe", "-vcodec", "png", "-"}) args.emplace_back(a);
  std::string out = run_confined(ffmpeg, args, cancel, video);
  // ffmpeg can succeed without writing a frame, as when the time lies past the end of the video.
  if (out.empty()) throw Error(fmt::format("no frame at {}", format_timestamp(seconds)));
  return out;
}

// Takes the middle of each of `count` equal parts, which avoids the very start and end: 4 frames
// over 10 seconds give 1.25, 3.75, 6.25 and 8.75. A count of zero or less gives no times; the
// `max` keeps a negative one from becoming a huge reservation.
std::vector<double> sheet_times(int count, double duration) {
  std::vector<double> times;
  times.reserve(std::max(count, 0));
  for (int i = 0; i < count; ++i) times.push_back((i + 0.5) * duration / count);
  return times;
}

// Lays the frames out row by row, left to right, and returns a PNG, or nothing when there is
// nothing to lay out, the sheet would be too large, or resizing or encoding fails.
std::optional<std::string> compose_sheet(const std::vector<image_fit::RgbaImage>& frames, int columns,
                                         uint32_t tile_width) {
  if (frames.empty() || columns < 1) return std::nullopt;
  const double first_w = frames[0].width == 0 ? 1.0 : static_cast<double>(frames[0].width);
  // The first frame's shape sets the height of every tile: 1920x1080 at tile width 320 gives 320 *
  // 1080 / 1920 = 180. The clamp below keeps at least one row and fits the result into 32 bits.
  const double h = std::round(static_cast<double>(tile_width) * frames[0].height / first_w);
  const uint32_t tile_height = static_cast<uint32_t>(std::clamp(h, 1.0, 4294967295.0));
  // Rounds up, so a partly filled last row counts: 9 frames in 4 columns give (9 + 3) / 4 = 3
  // rows.
  const uint64_t rows = (frames.size() + static_cast<size_t>(columns) - 1) / static_cast<size_t>(columns);
  // Gaps lie only between tiles, so the last one is taken off: 3 columns of 100 with a gap of 4
  // would give 3 * 104 - 4 = 308.
  const uint64_t sheet_w = static_cast<uint64_t>(columns) * (tile_width + kTileGap) - kTileGap;
  const uint64_t sheet_h = rows * (tile_height + kTileGap) - kTileGap;
  // Frames absurdly tall for their width would ask for a sheet larger than any display; refuse.
  if (sheet_w * sheet_h * 4 > 256ull * 1024 * 1024 || sheet_w > INT32_MAX || sheet_h > INT32_MAX) return std::nullopt;
  std::string pixels(static_cast<size_t>(sheet_w * sheet_h * 4), '\0');
  // Every fourth byte is alpha; set to 255 it makes the gaps and unused places opaque black
  // instead of transparent.
  for (size_t p = 3; p < pixels.size(); p += 4) pixels[p] = static_cast<char>(255);
  for (size_t i = 0; i < frames.size(); ++i) {
    image_fit::RgbaImage tile;
    try {
      // Each frame is brought to the same size, whatever its own, because the copy below reads
      // exactly `tile_width` by `tile_height` pixels from it.
      tile = image_fit::resize_rgba(frames[i], tile_width, tile_height);
    } catch (const Error&) {
      return std::nullopt;
    }
    // In 3 columns, frame 5 goes to column 5 % 3 = 2 and row 5 / 3 = 1, counted from 0.
    const uint64_t x = (i % static_cast<size_t>(columns)) * (tile_width + kTileGap);
    const uint64_t y = (i / static_cast<size_t>(columns)) * (tile_height + kTileGap);
    for (uint32_t row = 0; row < tile_height; ++row) {
      std::memcpy(pixels.data() + ((y + row) * sheet_w + x) * 4,
                  tile.pixels.data() + static_cast<size_t>(row) * tile_width * 4, static_cast<size_t>(tile_width) * 4);
    }
  }
  try {
    return image_fit::encode_png_samples(pixels, static_cast<uint32_t>(sheet_w), static_cast<uint32_t>(sheet_h), 4);
  } catch (const Error&) {
    return std::nullopt;
  }
}

// Starts ffmpeg once per frame, one after another, so each frame has its own limits and a stop
// takes effect within the sheet. One frame that fails ends the whole sheet with its error.
std::string contact_sheet(const fs::path& ffmpeg, int video, std::string_view demuxer, double duration,
                          const runtime::CancellationToken& cancel) {
  std::vector<image_fit::RgbaImage> frames;
  for (const double t : sheet_times(kSheetFrames, duration)) {
    frames.push_back(image_fit::decode_rgba(frame_at(ffmpeg, video, demuxer, t, kTileWidth, cancel)));
  }
  auto sheet = compose_sheet(frames, kSheetColumns, kTileWidth);
  if (!sheet) throw Error("could not compose frames");
  return std::move(*sheet);
}

// Reads seconds, minutes:seconds or hours:minutes:seconds. Each piece multiplies the total so far
// by 60: "1:02:03.5" goes 1, 62, 3723.5. Pieces are not held below 60, so "1:90" is 150. An empty
// piece, as in "1:" or an empty text, is refused.
std::optional<double> parse_timestamp(std::string_view text) {
  const std::string t(trim(text));
  std::vector<std::string_view> pieces;
  std::string_view rest(t);
  for (;;) {
    const size_t colon = rest.find(':');
    pieces.push_back(rest.substr(0, colon));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  if (pieces.size() > 3) return std::nullopt;
  double total = 0;
  for (const std::string_view piece : pieces) {
    // Trimmed because parse_number refuses leading space; "1: 05" is thus accepted.
    const auto v = parse_number(trim(piece));
    if (!v || *v < 0 || std::isnan(*v)) return std::nullopt;
    total = total * 60 + *v;
  }
  return total;
}

std::string format_timestamp(double seconds) {
  // Rounded before it is split, so the seconds never show as 60: 59.6 gives "1:00" and 3723.5
  // gives "1:02:04". Negative times show as "0:00".
  const double r = std::round(std::max(seconds, 0.0));
  // Converting a double of 2^64 or more to uint64_t is undefined, so such values are capped.
  const uint64_t s = r >= 1.8446744073709552e19 ? UINT64_MAX : static_cast<uint64_t>(r);
  const uint64_t hours = s / 3600, minutes = (s - hours * 3600) / 60, secs = s % 60;
  if (s >= 3600) return fmt::format("{}:{:02}:{:02}", hours, minutes, secs);
  return fmt::format("{}:{:02}", minutes, secs);
}

// Expects the extension in lower case and without its dot; "MP4" and ".mp4" do not match.
bool is_video_extension(std::string_view e) {
  return e == "mp4" || e == "mov" || e == "m4v" || e == "mkv" || e == "avi" || e == "webm";
}

std::string missing_tools_message() {
  return "Video files need ffmpeg and ffprobe on this computer, which were not found. Ask the user to install ffmpeg "
         "(macOS: `brew install ffmpeg`; Windows: `winget install ffmpeg`; Linux: the distribution's ffmpeg package) "
         "to let you look at videos.";
}

}  // namespace lumadrift::agent::video
