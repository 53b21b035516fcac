#pragma once
// The process-wide logger: one level filter in front of two sinks, the console (standard output) and
// a daily file in the data folder's "logs" ("lumadrift-backend.YYYY-MM-DD", local date).
//
// How to log (every subsystem):
//
//   LD_LOG_INFO("🧹 [attachment_gc] Tombstoned {} unlinked file row(s)", n);
//   LD_LOG_WARN("🔐 [keychain] Could not read {}: {}", account, e.what());
//
// The format string is checked at compile time by fmt. A call below the current level costs one
// relaxed atomic load and a branch: the arguments are not evaluated and nothing is formatted.
// The target of a line (its module path, e.g. "lumadrift::app::storage") is derived once per call
// site from the source file's path. Before `init_logger` every message is dropped.
//
// Named scopes of work (for example the message loop of one connection) use a span; lines logged
// inside it carry "name{field=value}:" before their target, and the file gets a "close" line with
// the time spent inside it:
//
//   lumadrift::log::Span span(lumadrift::log::Level::Info, "mcp_conn", {{"server", id}});
//
// The start-up filter comes from LUMADRIFT_LOG ("info", "debug,lumadrift::app::db=trace", ...);
// `set_log_level` replaces it at run time with one plain level.
//
// These macros are the one way to log. Tests that look at what was logged hold a LogCapture
// (below): it sees every line while it lives, whether or not a logger is installed.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace lumadrift::log {

enum class Level : uint8_t { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4, Off = 5 };

// "trace" ... "error" (lower case only); nullopt for anything else.
std::optional<Level> parse_level(std::string_view name);
std::string_view level_name(Level level);

// One named value shown as " name=value" after the message or inside a span's braces.
struct Field {
  std::string name;
  std::string value;
};

// The module path of a source file: ".../app/src/commands/logs.cpp" -> "lumadrift::app::commands::logs".
std::string target_from_path(std::string_view file);

// Where a log call sits; built once per call site by the macros below.
class CallSite {
 public:
  explicit CallSite(const char* file) : target_(target_from_path(file)) {}
  // `target` when given, else the file's module path.
  CallSite(const char* file, const char* target) : target_(target ? std::string(target) : target_from_path(file)) {}
  explicit CallSite(std::string target, int /*tag*/) : target_(std::move(target)) {}
  const std::string& target() const noexcept { return target_; }

 private:
  std::string target_;
};

namespace detail {
// The most verbose level any installed directive lets through; Off while no logger is installed.
extern std::atomic<uint8_t> g_threshold;
void vemit(Level level, const CallSite& site, fmt::string_view format, fmt::format_args args);
}  // namespace detail

inline bool level_enabled(Level level) noexcept {
  return static_cast<uint8_t>(level) >= detail::g_threshold.load(std::memory_order_relaxed);
}

template <typename... Args>
void write(Level level, const CallSite& site, fmt::format_string<Args...> format, Args&&... args) {
  detail::vemit(level, site, format, fmt::make_format_args(args...));
}

// A named scope of work. Lines logged on this thread while it lives are prefixed with its name and
// fields; when it ends the file sink gets a "close" line with time.busy and time.idle. A span whose
// level is filtered out when it starts is inert.
class Span {
 public:
  Span(Level level, std::string name, std::vector<Field> fields = {}, const char* file = __builtin_FILE());
  ~Span();
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;

  const std::string& name() const noexcept { return name_; }
  const std::vector<Field>& fields() const noexcept { return fields_; }
  const Span* parent() const noexcept { return parent_; }

 private:
  Level level_;
  bool active_ = false;
  std::string name_;
  std::vector<Field> fields_;
  CallSite site_;
  const Span* parent_ = nullptr;
  int64_t started_ns_ = 0;
};

// Logs an already formatted message: the bridge for components that have their own log calls
// (the desktop shell's sink, libraries' handlers).
void emit_text(Level level, std::string_view target, std::string_view message);

// Console colours are on unless NO_COLOR is set to a non-empty value.
bool console_colour_from_env();

// Text in double quotes with quotes, backslashes and control characters escaped: how log lines show
// paths.
std::string quote_for_log(std::string_view text);

// "4.56µs", "12.3ms", "250ms", "1500s": the unit that keeps the number below 1000.
std::string format_duration(int64_t nanoseconds);

// Lines logged, on any thread, while it lives, kept in memory: how tests look at what was logged.
// It sees every line at or above its own level whatever the installed filter lets through, and
// whether or not a logger is installed.
class LogCapture {
 public:
  struct Line {
    Level level;
    std::string target;
    std::string message;
  };

  explicit LogCapture(Level level = Level::Trace);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Line> lines() const;
  // Every line as "LEVEL target: message\n".
  std::string text() const;
  bool contains(std::string_view fragment) const { return text().find(fragment) != std::string::npos; }

  // Called by the logger for each line.
  void take(Level level, std::string_view target, std::string_view message);
  Level level() const noexcept { return level_; }

 private:
  Level level_;
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

// Creates the log folder (0700; its files are 0600), builds the filter (LUMADRIFT_LOG when valid, else "info") and both
// sinks, and installs them process-wide. Throws Error with the OS error text when the folder cannot be made, "Logger
// already initialized" on a second call.
void init_logger(const std::filesystem::path& log_dir);

// Replaces the filter with one plain level: "Invalid log level: {}" / "Logger not initialized".
void set_log_level(std::string_view level);

}  // namespace lumadrift::log

// A source file whose lines carry a fixed target instead of its module path (a name that log
// filters are written against) declares, in its own namespace,
//   namespace { constexpr const char* ld_log_target = "..."; }
// and the macros find that one before this default.
inline constexpr const char* ld_log_target = nullptr;

#define LD_LOG_AT(level, ...)                                                        \
  do {                                                                               \
    if (::lumadrift::log::level_enabled(level)) {                                    \
      static const ::lumadrift::log::CallSite ld_log_site_(__FILE__, ld_log_target); \
      ::lumadrift::log::write(level, ld_log_site_, __VA_ARGS__);                     \
    }                                                                                \
  } while (false)

#define LD_LOG_TRACE(...) LD_LOG_AT(::lumadrift::log::Level::Trace, __VA_ARGS__)
#define LD_LOG_DEBUG(...) LD_LOG_AT(::lumadrift::log::Level::Debug, __VA_ARGS__)
#define LD_LOG_INFO(...) LD_LOG_AT(::lumadrift::log::Level::Info, __VA_ARGS__)
#define LD_LOG_WARN(...) LD_LOG_AT(::lumadrift::log::Level::Warn, __VA_ARGS__)
#define LD_LOG_ERROR(...) LD_LOG_AT(::lumadrift::log::Level::Error, __VA_ARGS__)
