/*
 * Turns a log event into one line of text and sends it to the daily file and, when a console
 * descriptor is set, to the console. The line is formatted separately for each sink, since the
 * file shows the thread number and no colour while the console leaves out the thread. emit() does
 * not consult the filter; that check is left to the caller through enabled(). Filter, file and
 * console each have their own mutex, and no method here takes one while holding another.
 */
#include "platform/log/sink_logger.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>

#include <unistd.h>

#include <fmt/format.h>

namespace lumadrift::log {
namespace {

// Indexed by the value of Level, like the colours below, so the order must follow the enum. Off
// has no entry and must not reach format_line().
constexpr std::string_view kLevelText[] = {"TRACE", "DEBUG", " INFO", " WARN", "ERROR"};
constexpr std::string_view kLevelColour[] = {"\x1b[35m", "\x1b[34m", "\x1b[32m", "\x1b[33m", "\x1b[31m"};
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kReset = "\x1b[0m";

std::atomic<unsigned> g_next_thread_number{1};

// Numbers start at 1 and follow the order in which threads first ask; they are not system thread
// ids. Relaxed order is enough, as the numbers need only be distinct.
unsigned thread_number() {
  thread_local unsigned number = g_next_thread_number.fetch_add(1, std::memory_order_relaxed);
  return number;
}

// "2026-12-15T16:22:05.123456Z"; the part up to the seconds is cached per thread and second.
void append_timestamp(fmt::memory_buffer& out) {
  thread_local long long cached_second = -1;
  // Holds the 20 characters of "2026-12-15T16:22:05." without a terminator, so it is read with an
  // explicit length.
  thread_local char cached[21];
  auto now = std::chrono::system_clock::now().time_since_epoch();
  long long micros = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
  long long second = micros / 1000000;
  // Testing for any difference also refreshes the text when the clock is set back.
  if (second != cached_second) {
    std::time_t t = static_cast<std::time_t>(second);
    std::tm utc{};
    gmtime_r(&t, &utc);
    fmt::format_to_n(cached, sizeof cached, "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.", utc.tm_year + 1900, utc.tm_mon + 1,
                     utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    cached_second = second;
  }
  out.append(std::string_view(cached, 20));
  // The fraction is padded: 5,000,042 microseconds give second 5 and "000042Z".
  fmt::format_to(std::back_inserter(out), "{:06}Z", micros % 1000000);
}

// With leading_space the result is " a=1 b=2", ready to follow a message; without it "a=1 b=2",
// for use inside braces.
void append_fields(fmt::memory_buffer& out, std::span<const Field> fields, bool leading_space) {
  bool first = true;
  for (const auto& f : fields) {
    if (leading_space || !first) out.push_back(' ');
    out.append(f.name);
    out.push_back('=');
    out.append(f.value);
    first = false;
  }
}

void append_scope(fmt::memory_buffer& out, const Span* innermost, bool colour) {
  if (!innermost) return;
  // Parents are reached from the inside out, so they are collected first and printed backwards:
  // "conn{server=s1}:loop: ". Beyond 64 nested spans the outermost ones are left out.
  const Span* chain[64];
  size_t n = 0;
  for (const Span* s = innermost; s && n < 64; s = s->parent()) chain[n++] = s;
  while (n > 0) {
    const Span* s = chain[--n];
    if (colour) out.append(kBold);
    out.append(s->name());
    if (colour) out.append(kReset);
    if (!s->fields().empty()) {
      out.push_back('{');
      append_fields(out, s->fields(), false);
      out.push_back('}');
    }
    out.push_back(':');
  }
  out.push_back(' ');
}

// One line: time, level, [thread,] scope, target, message, fields.
void format_line(fmt::memory_buffer& out, Level level, bool with_thread, bool colour, std::string_view target,
                 std::string_view message, std::span<const Field> fields, const Span* scope) {
  size_t li = static_cast<size_t>(level);
  if (colour) out.append(kDim);
  append_timestamp(out);
  if (colour) out.append(kReset);
  out.push_back(' ');
  if (colour) out.append(kLevelColour[li]);
  out.append(kLevelText[li]);
  if (colour) out.append(kReset);
  out.push_back(' ');
  if (with_thread) fmt::format_to(std::back_inserter(out), "ThreadId({:02}) ", thread_number());
  append_scope(out, scope, colour);
  if (colour) out.append(kDim);
  out.append(target);
  out.append(std::string_view(": "));
  if (colour) out.append(kReset);
  out.append(message);
  append_fields(out, fields, true);
  out.push_back('\n');
}

// A write may accept only part of the bytes, so the rest is sent again. An interrupted call is
// repeated; any other failure drops the remainder.
void write_fd_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

SinkLogger::SinkLogger(Options options)
    : console_fd_(options.console_fd),
      console_colour_(options.console_colour),
      filter_(std::move(options.filter)),
      appender_(options.log_dir, "lumadrift-backend", std::move(options.date_source)) {}

// Waits for readers to finish, while enabled() and threshold() share the lock and do not hold each
// other up. The global threshold tested by the macros is not updated here.
void SinkLogger::set_filter(Filter filter) {
  std::unique_lock lock(filter_mutex_);
  filter_ = std::move(filter);
}

bool SinkLogger::enabled(Level level, std::string_view target) const {
  std::shared_lock lock(filter_mutex_);
  return filter_.enabled(level, target);
}

Level SinkLogger::threshold() const {
  std::shared_lock lock(filter_mutex_);
  return filter_.threshold();
}

void SinkLogger::emit(Level level, std::string_view target, std::string_view message, std::span<const Field> fields,
                      const Span* scope) {
  // Formatting happens in per-thread buffers outside both locks; each line goes out in one write.
  thread_local fmt::memory_buffer line;
  // Clearing keeps the memory, so later lines on this thread can reuse it. The console pass
  // overwrites the buffer, which is why the file write comes first.
  line.clear();
  format_line(line, level, true, false, target, message, fields, scope);
  write_file(std::string_view(line.data(), line.size()));
  if (console_fd_ >= 0) {
    line.clear();
    format_line(line, level, false, console_colour_, target, message, fields, scope);
    write_console(std::string_view(line.data(), line.size()));
  }
}

// Passing the span itself as the scope puts its own name and fields in the prefix. Nothing goes to
// the console.
void SinkLogger::emit_span_close(const Span& span, Level level, std::string_view target, int64_t busy_ns,
                                 int64_t idle_ns) {
  thread_local fmt::memory_buffer line;
  line.clear();
  const Field fields[] = {{"time.busy", format_duration(busy_ns)}, {"time.idle", format_duration(idle_ns)}};
  format_line(line, level, true, false, target, "close", fields, &span);
  write_file(std::string_view(line.data(), line.size()));
}

void SinkLogger::write_file(std::string_view line) {
  std::lock_guard lock(file_mutex_);
  // A failed write is dropped; the next line tries again.
  (void)appender_.write_all(line);
}

// Lines for the file wait until body returns. Calling emit() from body would request the same
// mutex again.
void SinkLogger::hold_file(const std::function<void()>& body) {
  std::lock_guard lock(file_mutex_);
  body();
}

// A slow console holds up only other console writes, since the file has a separate mutex.
void SinkLogger::write_console(std::string_view line) {
  std::lock_guard lock(console_mutex_);
  write_fd_all(console_fd_, line);
}

}  // namespace lumadrift::log
