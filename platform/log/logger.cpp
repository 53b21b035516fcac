/*
 * Keeps the process-wide logger and routes each line to it and to the captures alive at the time.
 * A line is checked against each kind of receiver, formatted once if somebody wants it, and handed
 * over. The shared threshold is worked out anew whenever a filter is installed or a capture comes
 * or goes. Active spans form a chain per thread, whose innermost one is passed along with each
 * line to the logger. Until init_logger has run, lines can reach captures only and new spans stay
 * inactive.
 */
#include "platform/log/logger.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/base/debug_quote.h"
#include "platform/base/error.h"
#include "platform/log/file_hold.h"
#include "platform/log/filter.h"
#include "platform/log/sink_logger.h"

namespace lumadrift::log {

namespace detail {
std::atomic<uint8_t> g_threshold{static_cast<uint8_t>(Level::Off)};
}  // namespace detail

namespace {

// Set once by init_logger and never freed: lines may be logged until the very end of the process.
std::atomic<SinkLogger*> g_logger{nullptr};
// Whether the filter has per-target directives, i.e. whether the threshold alone decides.
std::atomic<bool> g_has_targets{false};
// The installed filter's threshold; g_threshold is the lower of it and every capture's level.
std::atomic<uint8_t> g_logger_threshold{static_cast<uint8_t>(Level::Off)};

// The captures alive now. Immortal, as the logger is: lines may be logged until the very end.
struct Captures {
  // Guards `list` and is also held while g_threshold is worked out, so two changes at once cannot
  // leave a stale value behind.
  std::mutex mutex;
  std::vector<LogCapture*> list;
  // Follows the size of `list`, so that a line can skip the mutex when there are no captures.
  std::atomic<size_t> count{0};
};
Captures& captures() {
  static auto* all = new Captures();
  return *all;
}

// Under the captures' mutex.
void update_threshold_locked() {
  uint8_t threshold = g_logger_threshold.load(std::memory_order_relaxed);
  // With the filter at Info and one capture at Debug the result is Debug; `passes` then keeps the
  // debug lines away from the logger.
  for (const LogCapture* c : captures().list) threshold = std::min(threshold, static_cast<uint8_t>(c->level()));
  detail::g_threshold.store(threshold, std::memory_order_relaxed);
}

bool wanted_by_captures(Level level) {
  if (captures().count.load(std::memory_order_acquire) == 0) return false;
  std::lock_guard lock(captures().mutex);
  return std::any_of(captures().list.begin(), captures().list.end(),
                     [level](const LogCapture* c) { return level >= c->level(); });
}

// `take` runs under the captures' mutex, which ~LogCapture needs too, so a capture cannot go away
// in the middle of a delivery. The order of locks is this mutex first, then the capture's own.
// `take` must not log, as that would wait for the mutex already held here.
void deliver_to_captures(Level level, std::string_view target, std::string_view message) {
  std::lock_guard lock(captures().mutex);
  for (LogCapture* c : captures().list) {
    // The level is tested again because wanted_by_captures has released the mutex since, and the
    // list may have changed.
    if (level >= c->level()) c->take(level, target, message);
  }
}

// The innermost active span of this thread; the outer ones are reached through `parent_`.
thread_local const Span* t_current_span = nullptr;

// Only differences between two readings are used, and a steady clock keeps them right when the
// system time is changed.
int64_t monotonic_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void install_filter(SinkLogger& logger, Filter filter) {
  // Both values are read before the filter is moved into the logger.
  bool has_targets = filter.has_target_directives();
  Level threshold = filter.threshold();
  logger.set_filter(std::move(filter));
  g_has_targets.store(has_targets, std::memory_order_relaxed);
  std::lock_guard lock(captures().mutex);
  g_logger_threshold.store(static_cast<uint8_t>(threshold), std::memory_order_relaxed);
  update_threshold_locked();
}

// Whether the installed logger takes the line (a capture may have let it past the threshold).
bool passes(SinkLogger& logger, Level level, std::string_view target) {
  if (static_cast<uint8_t>(level) < g_logger_threshold.load(std::memory_order_relaxed)) return false;
  // Without directives the threshold is the default level itself, so the test above has already
  // decided.
  if (!g_has_targets.load(std::memory_order_relaxed)) return true;
  return logger.enabled(level, target);
}

}  // namespace

namespace detail {

void vemit(Level level, const CallSite& site, fmt::string_view format, fmt::format_args args) {
  SinkLogger* logger = g_logger.load(std::memory_order_acquire);
  // Both receivers are asked before anything is formatted, so a line nobody wants costs no
  // formatting.
  const bool to_logger = logger != nullptr && passes(*logger, level, site.target());
  const bool to_captures = wanted_by_captures(level);
  if (!to_logger && !to_captures) return;
  // Kept per thread, so that the memory it has grown to serves later lines as well.
  thread_local fmt::memory_buffer message;
  message.clear();
  try {
    fmt::vformat_to(std::back_inserter(message), format, args);
    const std::string_view text(message.data(), message.size());
    if (to_logger) logger->emit(level, site.target(), text, {}, t_current_span);
    if (to_captures) deliver_to_captures(level, site.target(), text);
  } catch (const std::exception&) {
    // Logging never fails the operation that logs.
  }
}

}  // namespace detail

// Takes finished text and never treats it as a format string, so braces in `message` come out as
// they are.
void emit_text(Level level, std::string_view target, std::string_view message) {
  if (!level_enabled(level)) return;
  SinkLogger* logger = g_logger.load(std::memory_order_acquire);
  if (logger != nullptr && passes(*logger, level, target)) logger->emit(level, target, message, {}, t_current_span);
  if (wanted_by_captures(level)) deliver_to_captures(level, target, message);
}

// The threshold is lowered before the constructor returns, so lines this thread logs afterwards
// can reach the capture even if the logger's filter would drop them.
LogCapture::LogCapture(Level level) : level_(level) {
  std::lock_guard lock(captures().mutex);
  captures().list.push_back(this);
  captures().count.fetch_add(1, std::memory_order_release);
  update_threshold_locked();
}

// Once this capture is off the list the threshold goes back to the lowest level still wanted.
// Taking the mutex first also waits for a delivery in progress.
LogCapture::~LogCapture() {
  std::lock_guard lock(captures().mutex);
  std::erase(captures().list, this);
  captures().count.fetch_sub(1, std::memory_order_release);
  update_threshold_locked();
}

void LogCapture::take(Level level, std::string_view target, std::string_view message) {
  std::lock_guard lock(mutex_);
  lines_.push_back(Line{level, std::string(target), std::string(message)});
}

// Returns a copy, so the caller can go through it while other threads add lines.
std::vector<LogCapture::Line> LogCapture::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::string LogCapture::text() const {
  std::lock_guard lock(mutex_);
  std::string out;
  for (const auto& line : lines_) {
    std::string level(level_name(line.level));
    // This arithmetic holds only for lower-case ASCII letters, which is all that level_name
    // returns ('w' becomes 'W').
    std::transform(level.begin(), level.end(), level.begin(), [](char c) { return static_cast<char>(c - 'a' + 'A'); });
    out += fmt::format("{} {}: {}\n", level, line.target, line.message);
  }
  return out;
}

bool console_colour_from_env() {
  const char* no_color = std::getenv("NO_COLOR");
  // NO_COLOR set to an empty string counts as not set.
  return !(no_color != nullptr && no_color[0] != '\0');
}

// Accepts exact lower-case names only. "off" is not among them, so the run-time command cannot
// silence the log; the environment filter handles that word itself.
std::optional<Level> parse_level(std::string_view name) {
  if (name == "trace") return Level::Trace;
  if (name == "debug") return Level::Debug;
  if (name == "info") return Level::Info;
  if (name == "warn") return Level::Warn;
  if (name == "error") return Level::Error;
  return std::nullopt;
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Trace: return "trace";
    case Level::Debug: return "debug";
    case Level::Info: return "info";
    case Level::Warn: return "warn";
    case Level::Error: return "error";
    case Level::Off: break;
  }
  return "off";
}

// Turns a source path into a log target: "/w/app/src/db/pool.cpp" has the marker "app/src/",
// leaves "db/pool.cpp" and gives "lumadrift::app::db::pool".
std::string target_from_path(std::string_view file) {
  struct Root {
    std::string_view marker;
    std::string_view prefix;
  };
  static constexpr Root kRoots[] = {{"app/src/", "lumadrift::app"},
                                    {"agent-core/src/", "lumadrift::agent"},
                                    {"platform/", "lumadrift"},
                                    {"bench/", "lumadrift::bench"}};
  std::string_view rest = file;
  std::string_view prefix = "lumadrift";
  size_t best = std::string_view::npos;
  for (const auto& root : kRoots) {
    size_t at = file.rfind(root.marker);
    // A marker counts only at the start of a path segment, and the one furthest right wins. In
    // "/w/platform/app/src/x.cpp" that is "app/src/", so a parent folder called "platform" does
    // not mislead it.
    if (at != std::string_view::npos && (at == 0 || file[at - 1] == '/') &&
        (best == std::string_view::npos || at > best)) {
      best = at;
      rest = file.substr(at + root.marker.size());
      prefix = root.prefix;
    }
  }
  // With no known root only the file name is used: "lib/util.cpp" gives "lumadrift::util".
  if (best == std::string_view::npos) {
    size_t slash = file.rfind('/');
    if (slash != std::string_view::npos) rest = file.substr(slash + 1);
  }
  size_t dot = rest.rfind('.');
  // The dot starts an extension only in the last segment; in "v1.2/io" it belongs to a folder and
  // stays.
  if (dot != std::string_view::npos && rest.find('/', dot) == std::string_view::npos) rest = rest.substr(0, dot);
  std::string target(prefix);
  size_t pos = 0;
  while (pos < rest.size()) {
    size_t slash = rest.find('/', pos);
    if (slash == std::string_view::npos) slash = rest.size();
    // Skips the empty segments that doubled slashes would produce.
    if (slash > pos) {
      target += "::";
      target.append(rest.substr(pos, slash - pos));
    }
    pos = slash + 1;
  }
  return target;
}

std::string quote_for_log(std::string_view text) { return debug_quote(text); }

// Picks the largest unit that keeps the value at 1 or more and shows about three digits: 1234567
// ns is divided twice and gives "1.23ms", 45600 ns gives "45.6µs". Negative input counts as 0.
std::string format_duration(int64_t ns) {
  double value = static_cast<double>(ns < 0 ? 0 : ns);
  static constexpr std::string_view kUnits[] = {"ns", "µs", "ms", "s"};
  size_t unit = 0;
  while (unit < 3 && value >= 1000.0) {
    value /= 1000.0;
    ++unit;
  }
  // Only seconds can still reach 1000 here, as there is no larger unit to move to.
  if (value >= 1000.0) return fmt::format("{:.0f}s", value);
  if (value < 10.0) return fmt::format("{:.2f}{}", value, kUnits[unit]);
  if (value < 100.0) return fmt::format("{:.1f}{}", value, kUnits[unit]);
  return fmt::format("{:.0f}{}", value, kUnits[unit]);
}

// An active span puts its own address into the thread's chain. It must therefore end on the thread
// that made it, and spans must end in the reverse order of their start. A span that the filter
// turns down stays out of the chain, and its destructor does nothing.
Span::Span(Level level, std::string name, std::vector<Field> fields, const char* file)
    : level_(level), name_(std::move(name)), fields_(std::move(fields)), site_(file) {
  SinkLogger* logger = g_logger.load(std::memory_order_acquire);
  if (!logger || !level_enabled(level) || !passes(*logger, level, site_.target())) return;
  active_ = true;
  parent_ = t_current_span;
  t_current_span = this;
  started_ns_ = monotonic_ns();
}

Span::~Span() {
  if (!active_) return;
  t_current_span = parent_;
  SinkLogger* logger = g_logger.load(std::memory_order_acquire);
  if (!logger) return;
  // The span is entered for its whole life, so all of it is busy time.
  logger->emit_span_close(*this, level_, site_.target(), monotonic_ns() - started_ns_, 0);
}

void init_logger(const std::filesystem::path& log_dir) {
  std::error_code ec;
  std::filesystem::create_directories(log_dir, ec);
  if (ec) throw Error(ec.message());
  // The folder is the user's alone (0700), as the files in it are.
  std::filesystem::permissions(log_dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, ec);
  if (ec) throw Error(ec.message());

  Filter filter = Filter::plain(Level::Info);
  if (const char* env = std::getenv("LUMADRIFT_LOG"); env != nullptr) {
    // A malformed LUMADRIFT_LOG leaves the level at Info rather than stopping the start-up.
    if (auto parsed = Filter::parse(env)) filter = std::move(*parsed);
  }
  bool colour = console_colour_from_env();

  if (g_logger.load(std::memory_order_acquire) != nullptr) throw Error("Logger already initialized");
  // Starts at Off, so the logger takes no lines by its filter until install_filter sets the real
  // one and the thresholds together with it.
  auto* logger = new SinkLogger(SinkLogger::Options{log_dir, 1, colour, Filter::plain(Level::Off), {}});
  SinkLogger* expected = nullptr;
  // Decides between two threads that both got past the check above: one installs its logger, the
  // other deletes its own and throws.
  if (!g_logger.compare_exchange_strong(expected, logger, std::memory_order_acq_rel)) {
    delete logger;
    throw Error("Logger already initialized");
  }
  install_filter(*logger, std::move(filter));

  // Has to come after install_filter, as the threshold would still hold the line back before that.
  LD_LOG_INFO("Logger initialized successfully");
  LD_LOG_INFO("Log directory: {}", quote_for_log(log_dir.string()));
}

void set_log_level(std::string_view level) {
  auto parsed = parse_level(level);
  if (!parsed) throw Error::format("Invalid log level: {}", level);
  SinkLogger* logger = g_logger.load(std::memory_order_acquire);
  if (!logger) throw Error("Logger not initialized");
  // Replaces the whole filter, so target directives taken from the environment no longer apply
  // after this.
  install_filter(*logger, Filter::plain(*parsed));
  // This line goes through the new filter too, so a change to "warn" or "error" is not recorded by
  // the logger.
  LD_LOG_INFO("Log level changed to: {}", level);
}

void with_log_files_held(const std::function<void()>& body) {
  SinkLogger* logger = g_logger.load(std::memory_order_acquire);
  if (!logger) {
    body();
    return;
  }
  logger->hold_file(body);
}

}  // namespace lumadrift::log
