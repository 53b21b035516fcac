/*
 * Checks logging from the bottom up: filter expressions, text helpers, the daily file, the
 * two-sink logger, then the installed logger with its macros, spans and captures. The lower layers
 * are built directly with a made-up date and a temporary folder, so their results can be compared
 * byte for byte. The global tests go through the macros and read back the test logger's file or a
 * LogCapture. The last test starts this same binary again, because only a finished process can
 * show what is left behind at exit.
 */
#include "platform/log/logger.h"

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/base/error.h"
#include "platform/log/daily_appender.h"
#include "platform/log/filter.h"
#include "platform/log/sink_logger.h"
#include "platform/log/test_log.h"

namespace lumadrift::log {
namespace {

namespace fs = std::filesystem;

// mkdtemp overwrites the X characters in place, so the template has to be a writable string. Each
// call gives a new folder, which the caller removes.
fs::path make_temp_dir() {
  std::string tmpl = (fs::temp_directory_path() / "ld-logger-XXXXXX").string();
  return fs::path(mkdtemp(tmpl.data()));
}

// A file that cannot be opened reads as an empty string, so a missing log shows up as a failed
// comparison and not as an exception.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Reads until end of file. On a pipe that comes only after every write end is closed, so the
// caller must close its own end first or this blocks.
std::string read_fd(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

TEST(LoggerFilter, ParsesDirectivesAndMatchesLongestTarget) {
  struct Case {
    const char* expression;
    bool valid;
  };
  // Filter expressions take level names in any case and allow blanks around a directive. An empty
  // expression, an unknown level and a directive with nothing before the equals sign are refused.
  for (const Case& c : {Case{"info", true}, Case{"DEBUG", true}, Case{"warn,lumadrift::app::db=trace", true},
                        Case{" error , lumadrift=info ", true}, Case{"", false}, Case{"verbose", false},
                        Case{"lumadrift::app=loud", false}, Case{"=info", false}}) {
    EXPECT_EQ(Filter::parse(c.expression).has_value(), c.valid) << c.expression;
  }

  // The longest matching target decides. "lumadrift::app::storage" falls under the app directive,
  // so Info passes and Debug does not, while "lumadrift::agent::tools" matches no named target and
  // falls back to the bare "warn", which drops Info.
  auto f = *Filter::parse("warn,lumadrift::app=info,lumadrift::app::db=trace");
  EXPECT_TRUE(f.enabled(Level::Trace, "lumadrift::app::db"));
  EXPECT_TRUE(f.enabled(Level::Trace, "lumadrift::app::db::schema"));
  EXPECT_FALSE(f.enabled(Level::Trace, "lumadrift::app::dbx"));  // not a module of db
  EXPECT_TRUE(f.enabled(Level::Info, "lumadrift::app::storage"));
  EXPECT_FALSE(f.enabled(Level::Debug, "lumadrift::app::storage"));
  EXPECT_FALSE(f.enabled(Level::Info, "lumadrift::agent::tools"));
  // The threshold is the most verbose level of all directives, here the trace of db, although the
  // bare level is warn. A higher value would make an early level check drop lines that db wants.
  EXPECT_EQ(f.threshold(), Level::Trace);

  // Without a bare level, unnamed targets log nothing.
  auto only_target = *Filter::parse("lumadrift::app=debug");
  EXPECT_FALSE(only_target.enabled(Level::Error, "other"));
}

TEST(LoggerFormat, DurationsAndTargets) {
  struct D {
    int64_t ns;
    const char* text;
  };
  // Three significant digits are kept: 4560 ns is 4.56µs and 12,300,000 ns is 12.3ms. Seconds are
  // the largest unit, so 1500s is not reduced further.
  for (const D& d : {D{0, "0.00ns"}, D{4560, "4.56µs"}, D{12'300'000, "12.3ms"}, D{250'000'000, "250ms"},
                     D{999, "999ns"}, D{1'500'000'000'000, "1500s"}}) {
    EXPECT_EQ(format_duration(d.ns), d.text);
  }
  // The known top folder picks the prefix: "app" stays, "agent-core" becomes "agent" and
  // "platform" disappears, as does a "src" below it. A path with no known folder keeps just the
  // file's stem.
  EXPECT_EQ(target_from_path("/work/main/app/src/commands/logs.cpp"), "lumadrift::app::commands::logs");
  EXPECT_EQ(target_from_path("../agent-core/src/tools/read.cpp"), "lumadrift::agent::tools::read");
  EXPECT_EQ(target_from_path("/x/platform/keychain/secret_service.cpp"), "lumadrift::keychain::secret_service");
  EXPECT_EQ(target_from_path("/elsewhere/thing.cpp"), "lumadrift::thing");
  EXPECT_EQ(quote_for_log("/a \"b\"\\c"), "\"/a \\\"b\\\"\\\\c\"");
}

TEST(LoggerDailyAppender, AppendsWithMarkerAndSwitchesAtMidnight) {
  fs::path dir = make_temp_dir();
  { std::ofstream(dir / "lumadrift-backend.2026-12-15") << "earlier run\n"; }
  // The lambda captures this string by reference, so assigning a new date is all it takes to
  // simulate midnight. The appender has to ask for the date on each write to notice.
  std::string today = "2026-12-15";
  DailyLocalAppender appender(dir, "lumadrift-backend", [&] { return today; });
  EXPECT_EQ(appender.write_all("first\n"), 0);
  EXPECT_EQ(appender.write_all("second\n"), 0);
  today = "2026-12-16";
  EXPECT_EQ(appender.write_all("after midnight\n"), 0);

  // The marker is written once per opening of a file, even when the file already has content: it
  // follows the earlier run's text, and "second" comes without another one.
  EXPECT_EQ(read_file(dir / "lumadrift-backend.2026-12-15"),
            "earlier run\n=== log file rotated: 2026-12-15 ===\nfirst\nsecond\n");
  EXPECT_EQ(read_file(dir / "lumadrift-backend.2026-12-16"), "=== log file rotated: 2026-12-16 ===\nafter midnight\n");
  fs::remove_all(dir);
}

// Log lines name conversations, files and servers: the files are the user's alone, whatever the
// umask, and so is a file an older version made with wider rights.
TEST(LoggerDailyAppender, FilesArePrivate) {
  fs::path dir = make_temp_dir();
  // With a umask of 0 nothing is masked away, so the final permissions come from the appender
  // alone. The umask belongs to the whole process and is put back below.
  const mode_t saved = ::umask(0);
  {
    std::ofstream(dir / "lumadrift-backend.2026-12-14") << "old\n";
    // The mode passed when opening a file counts only if the file is created, so this one, made
    // beforehand with all rights, shows that existing files are tightened too. The next day's file
    // covers creation.
    fs::permissions(dir / "lumadrift-backend.2026-12-14", fs::perms::all);
    std::string today = "2026-12-14";
    DailyLocalAppender appender(dir, "lumadrift-backend", [&] { return today; });
    EXPECT_EQ(appender.write_all("line\n"), 0);
    today = "2026-12-15";
    EXPECT_EQ(appender.write_all("line\n"), 0);
  }
  ::umask(saved);
  for (const char* name : {"lumadrift-backend.2026-12-14", "lumadrift-backend.2026-12-15"}) {
    EXPECT_EQ(fs::status(dir / name).permissions(), fs::perms::owner_read | fs::perms::owner_write) << name;
  }
  fs::remove_all(dir);
}

TEST(LoggerDailyAppender, UnopenableFileFailsAndRetries) {
  fs::path dir = make_temp_dir();
  fs::path missing = dir / "not-yet";
  DailyLocalAppender appender(missing, "lumadrift-backend", [] { return std::string("2026-01-01"); });
  // The folder does not exist yet, so the write fails with a negative result. The line is lost,
  // not queued: after the folder appears the file holds "kept" but not "lost".
  EXPECT_LT(appender.write_all("lost\n"), 0);
  fs::create_directory(missing);
  EXPECT_EQ(appender.write_all("kept\n"), 0);
  EXPECT_EQ(read_file(missing / "lumadrift-backend.2026-01-01"), "=== log file rotated: 2026-01-01 ===\nkept\n");
  fs::remove_all(dir);
}

// A SinkLogger with a fixed date whose console is a pipe and whose file lies in a temporary
// folder. Nothing drains the pipe before console() is called, so a test that writes more than the
// pipe holds would block inside emit().
struct CapturedLogger {
  fs::path dir = make_temp_dir();
  int pipe_fds[2];
  std::unique_ptr<SinkLogger> logger;

  // A console descriptor of -1 turns the console sink off.
  explicit CapturedLogger(bool colour, bool console = true) {
    EXPECT_EQ(::pipe(pipe_fds), 0);
    logger = std::make_unique<SinkLogger>(SinkLogger::Options{
        dir, console ? pipe_fds[1] : -1, colour, Filter::plain(Level::Info), [] { return std::string("2026-12-15"); }});
  }
  ~CapturedLogger() {
    ::close(pipe_fds[0]);
    fs::remove_all(dir);
  }
  // Closes the write end so that read_fd() sees end of file. Call it once, after the last emit(),
  // because the logger still holds the closed descriptor's number.
  std::string console() {
    ::close(pipe_fds[1]);
    return read_fd(pipe_fds[0]);
  }
  std::string file() { return read_file(dir / "lumadrift-backend.2026-12-15"); }
};

TEST(LoggerLines, FileAndConsoleLayout) {
  for (bool colour : {true, false}) {
    CapturedLogger c(colour);
    const Field fields[] = {{"provider", "p1"}};
    c.logger->emit(Level::Info, "lumadrift::log::logger", "Logger initialized successfully", fields, nullptr);
    c.logger->emit(Level::Warn, "lumadrift::app::x", "careful", {}, nullptr);

    std::string file = c.file();
    // Levels are padded to five characters, hence two spaces before INFO and WARN. The pattern has
    // no escape codes and must match in both rounds, so the file stays plain even when the console
    // is coloured.
    std::regex file_line(
        R"(=== log file rotated: 2026-12-15 ===\n)"
        R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO ThreadId\(\d{2,}\) lumadrift::log::logger: Logger initialized successfully provider=p1\n)"
        R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  WARN ThreadId\(\d{2,}\) lumadrift::app::x: careful\n)");
    EXPECT_TRUE(std::regex_match(file, file_line)) << file;

    std::string console = c.console();
    EXPECT_EQ(console.find("ThreadId"), std::string::npos);
    EXPECT_EQ(console.find('\x1b') != std::string::npos, colour) << console;
    if (!colour) {
      EXPECT_TRUE(std::regex_search(
          console, std::regex(R"(Z  INFO lumadrift::log::logger: Logger initialized successfully provider=p1\n)")))
          << console;
    }
  }
}

TEST(LoggerLines, ConcurrentLinesNeverInterleave) {
  // The console is off because 2000 lines of over 200 characters would fill the undrained pipe and
  // stall the threads.
  CapturedLogger c(false, /*console=*/false);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The loop variable t is copied because it changes while the thread runs; the logger is shared
    // by reference. Each thread repeats its own letter, so a line mixed from two threads cannot
    // match the pattern below.
    threads.emplace_back([&, t] {
      std::string msg(200, static_cast<char>('a' + t));
      for (int i = 0; i < 500; ++i) c.logger->emit(Level::Info, "t", msg, {}, nullptr);
    });
  }
  for (auto& th : threads) th.join();
  std::istringstream lines(c.file());
  std::string line;
  std::getline(lines, line);  // marker
  int count = 0;
  std::regex whole(R"(.*ThreadId\(\d+\) t: (a{200}|b{200}|c{200}|d{200}))");
  while (std::getline(lines, line)) {
    ++count;
    ASSERT_TRUE(std::regex_match(line, whole)) << line;
  }
  // Four threads with 500 lines each: none may be lost.
  EXPECT_EQ(count, 2000);
}

TEST(LoggerEnv, NoColorNeedsANonEmptyValue) {
  const char* saved = std::getenv("NO_COLOR");
  // The value is copied because changing the environment can invalidate the pointer getenv
  // returned.
  std::string saved_value = saved ? saved : "";
  ::unsetenv("NO_COLOR");
  EXPECT_TRUE(console_colour_from_env());
  ::setenv("NO_COLOR", "", 1);
  EXPECT_TRUE(console_colour_from_env());
  ::setenv("NO_COLOR", "1", 1);
  EXPECT_FALSE(console_colour_from_env());
  if (saved)
    ::setenv("NO_COLOR", saved_value.c_str(), 1);
  else
    ::unsetenv("NO_COLOR");
}

// The process-wide logger can be installed once per process, so one test walks through its life.
TEST(LoggerGlobal, LevelChangesAndSpans) {
  // The inner handler checks the text and throws again, since EXPECT_THROW must still see the
  // exception. Upper case is refused here, although a filter expression accepts it.
  EXPECT_THROW(
      {
        try {
          set_log_level("WARN");
        } catch (const Error& e) {
          EXPECT_EQ(e.message(), "Invalid log level: WARN");
          throw;
        }
      },
      Error);

  const fs::path& dir = testing::test_log_dir();  // installed with an invalid filter: "info"
  try {
    init_logger(dir);
    ADD_FAILURE() << "second init_logger succeeded";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "Logger already initialized");
  }
  set_log_level("info");

  // Both lines that must not appear start with "hidden", so one search covers Debug under info and
  // Info under warn.
  LD_LOG_DEBUG("hidden debug {}", 1);
  set_log_level("warn");
  LD_LOG_INFO("hidden info");
  LD_LOG_WARN("shown warn {}", 2);
  set_log_level("debug");
  LD_LOG_DEBUG("shown debug {}", 3);
  {
    Span outer(Level::Info, "conn", {{"server", "s1"}});
    // The inner span takes the outer one as its parent. They end in reverse order, so the close
    // line of "loop" still carries the "conn{server=s1}:" prefix.
    Span inner(Level::Info, "loop");
    LD_LOG_INFO("inside");
  }
  try {
    set_log_level("verbose");
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "Invalid log level: verbose");
  }
  // Shows that the refused name left the level at debug.
  LD_LOG_DEBUG("still debug");

  EXPECT_EQ(fs::status(dir).permissions(), fs::perms::owner_all);
  std::string file = testing::test_log_text();
  EXPECT_NE(file.find("lumadrift::log::logger: Logger initialized successfully\n"), std::string::npos) << file;
  EXPECT_NE(file.find(fmt::format("Log directory: {}\n", quote_for_log(dir.string()))), std::string::npos);
  EXPECT_EQ(file.find("hidden"), std::string::npos);
  // The announcement of a level change goes through the new filter: it is missing after the switch
  // to warn and present after the switch to debug.
  EXPECT_EQ(file.find("Log level changed to: warn"), std::string::npos);
  EXPECT_NE(file.find("WARN ThreadId("), std::string::npos);
  EXPECT_NE(file.find("shown warn 2\n"), std::string::npos);
  EXPECT_NE(file.find("Log level changed to: debug\n"), std::string::npos);
  EXPECT_NE(file.find("DEBUG ThreadId("), std::string::npos);
  EXPECT_NE(file.find("conn{server=s1}:loop: lumadrift::log::logger_test: inside\n"), std::string::npos) << file;
  EXPECT_TRUE(std::regex_search(
      file,
      std::regex(
          R"(conn\{server=s1\}:loop: lumadrift::log::logger_test: close time\.busy=[0-9.]+(ns|µs|ms) time\.idle=0\.00ns\n)")))
      << file;
  EXPECT_TRUE(
      std::regex_search(file, std::regex(R"(conn\{server=s1\}: lumadrift::log::logger_test: close time\.busy=)")));
  EXPECT_NE(file.find("still debug\n"), std::string::npos);
}

// A capture sees the lines logged while it lives, on any thread, at its own level whatever the
// installed filter says, and nothing once it is gone.
TEST(LoggerCapture, SeesLinesWhileItLives) {
  LD_LOG_WARN("before any capture");
  {
    LogCapture all;
    // Two captures live at once, each with its own level: the Debug line reaches the first but not
    // this one, which ends up with two lines.
    LogCapture warnings(Level::Warn);
    LD_LOG_DEBUG("debug {}", 1);
    // Joining at once ensures the line is recorded before the next one, so the expected order is
    // fixed.
    std::thread([] { LD_LOG_WARN("from a thread {}", 2); }).join();
    emit_text(Level::Error, "lumadrift::shell", "bridged");
    EXPECT_EQ(all.text(),
              "DEBUG lumadrift::log::logger_test: debug 1\n"
              "WARN lumadrift::log::logger_test: from a thread 2\n"
              "ERROR lumadrift::shell: bridged\n");
    ASSERT_EQ(warnings.lines().size(), 2u);
    EXPECT_EQ(warnings.lines()[0].message, "from a thread 2");
    EXPECT_FALSE(all.contains("before any capture"));
  }
}

// The test logger's temporary folder is gone once the test process ends.
TEST(LoggerGlobal, TestLoggerRemovesItsFolderAtExit) {
  fs::path tmp = make_temp_dir();
  // A new process is needed because the logger may already be installed in this one. The link
  // names the running test binary.
  std::string exe = fs::read_symlink("/proc/self/exe").string();
  // TMPDIR moves the child's temporary folders into tmp, so anything left there came from the
  // child. The filter selects another test by name, which keeps this one from starting itself
  // again and must follow any renaming.
  int status = std::system(
      ("TMPDIR='" + tmp.string() + "' '" + exe + "' --gtest_filter=LoggerGlobal.LevelChangesAndSpans >/dev/null 2>&1")
          .c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(fs::is_empty(tmp));
  fs::remove_all(tmp);
}

}  // namespace
}  // namespace lumadrift::log
