/*
 * Exercises the log commands end to end against real files and a real settings store: listing,
 * size totals, retention by age and size, trimming of oversized files, the stored size limit,
 * today's paths and the log level. Most tests lay out files of chosen sizes and ages with
 * make_file in the fixture's logs folder, run one command and compare what is left on disk. The
 * live trimming test works instead on the folder the test logger writes to, with a second thread
 * logging during the cut. Ages are given relative to a captured now, so no test has to wait for
 * time to pass.
 */
#include "app/src/commands/logs.h"

#include <atomic>
#include <fstream>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app/src/db/settings.h"
#include "app/src/db/testing/store_fixture.h"
#include "app/src/storage/log_files.h"
#include "platform/base/error.h"
#include "platform/log/daily_appender.h"
#include "platform/log/logger.h"
#include "platform/log/test_log.h"

namespace lumadrift::app::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
constexpr uint64_t MiB = 1'048'576;

// Writes the file in pieces of 64 KiB, so a file of many megabytes needs no buffer of its own
// size. A size of 100000 becomes one write of 65536 bytes and one of 34464; a size of 0 still
// creates an empty file.
void make_file(const fs::path& p, uint64_t size, std::chrono::system_clock::time_point mtime, char fill = 'x') {
  fs::create_directories(p.parent_path());
  {
    std::ofstream out(p, std::ios::binary);
    std::string chunk(1 << 16, fill);
    for (uint64_t left = size; left > 0;) {
      uint64_t n = std::min<uint64_t>(left, chunk.size());
      out.write(chunk.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
  }
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(mtime.time_since_epoch()).count();
  // The first entry is the access time and the second the modification time, each split into whole
  // seconds and leftover nanoseconds. The stream above is closed by its own scope before this,
  // because a late flush would set the modification time back to the present.
  timespec times[2] = {{ns / 1'000'000'000, ns % 1'000'000'000}, {ns / 1'000'000'000, ns % 1'000'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// Adds a logs folder beneath the fixture's data folder, so a test can place a file in the data
// folder but outside the logs.
class LogCommandsTest : public testing::StoreTest {
 protected:
  LogCommandsTest() : logs(dir.path() / "logs") { fs::create_directories(logs); }
  AppDirs dirs() const {
    // The path is captured by value, so the resolver stays usable after this function has
    // returned.
    return AppDirs{[d = dir.path()] { return d; }, {}};
  }
  fs::path logs;
};

TEST_F(LogCommandsTest, ListsOnlyLogFiles) {
  auto now = std::chrono::system_clock::now();
  make_file(logs / "lumadrift-backend.old", 10, now);
  make_file(logs / "lumadrift-frontend-notes.txt", 20, now);
  make_file(logs / "app.log", 30, now);
  fs::create_directories(logs / "lumadrift-backend.dir");
  make_file(dir.path() / "elsewhere.txt", 40, now);
  fs::create_symlink(dir.path() / "elsewhere.txt", logs / "lumadrift-backend.link");  // never followed
  auto files = list_log_files(logs);
  // Two of the five entries count: app.log fails on its name, the directory and the symlink on
  // their kind.
  EXPECT_EQ(files.size(), 2u);
  // The total is 10 + 20. app.log also happens to be 30 bytes, so it is the count of 2 that proves
  // the right files were summed.
  EXPECT_EQ(models::to_json(get_log_storage_info(dirs())), R"({"total_bytes":30,"file_count":2})");
  EXPECT_THROW(list_log_files(dir.path() / "missing"), Error);
  try {
    get_log_storage_info(AppDirs{[d = dir.path() / "missing"] { return d; }, {}});
    ADD_FAILURE();
  } catch (const Error& e) {
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // check that leaves the system's own error text open.
    EXPECT_EQ(e.message().rfind("Failed to scan logs: ", 0), 0u) << e.message();
  }
}

TEST_F(LogCommandsTest, RetentionDeletesOldestDayOldFilesUntilUnderTheLimit) {
  auto now = std::chrono::system_clock::now();
  make_file(logs / "lumadrift-backend.2026-01-01", 30 * MiB, now - 72h);
  make_file(logs / "lumadrift-backend.2026-01-02", 20 * MiB, now - 48h);
  make_file(logs / "lumadrift-frontend-2026-01-03.log", 10 * MiB, now - 25h);
  make_file(logs / "lumadrift-backend.today", 5 * MiB, now - 1h);

  EXPECT_EQ(enforce_log_retention(logs, 0, now), 0u);  // no limit
  // The four files hold 65 MiB. Removing the oldest leaves 35, still above 25; removing the next
  // leaves 15, so the sweep stops with 30 + 20 = 50 MiB freed.
  EXPECT_EQ(enforce_log_retention(logs, 25 * MiB, now), 50 * MiB);
  EXPECT_FALSE(fs::exists(logs / "lumadrift-backend.2026-01-01"));
  EXPECT_FALSE(fs::exists(logs / "lumadrift-backend.2026-01-02"));
  // At 25 hours this file was old enough to go; it stays because the limit was already met.
  EXPECT_TRUE(fs::exists(logs / "lumadrift-frontend-2026-01-03.log"));

  // Nothing old enough: the folder stays above the limit.
  EXPECT_EQ(enforce_log_retention(logs, 1, now - 24h), 0u);
  EXPECT_TRUE(fs::exists(logs / "lumadrift-backend.today"));
}

TEST_F(LogCommandsTest, TrimsOnlyFilesAboveTheThreshold) {
  auto now = std::chrono::system_clock::now();
  // A file of exactly the threshold size must stay whole, which pins the comparison as strictly
  // greater.
  make_file(logs / "lumadrift-backend.exact", kTrimThresholdBytes, now);
  make_file(logs / "lumadrift-backend.big", kTrimThresholdBytes + 1, now);
  { std::ofstream(logs / "lumadrift-backend.big", std::ios::app) << "TAIL"; }  // the last bytes survive
  // The big file held the threshold plus 1 filler byte plus the 4 bytes of TAIL, and it is cut to
  // 1 MiB; the difference is what the call reports as freed.
  EXPECT_EQ(trim_oversized_files(logs), kTrimThresholdBytes + 5 - MiB);
  EXPECT_EQ(fs::file_size(logs / "lumadrift-backend.exact"), kTrimThresholdBytes);
  EXPECT_EQ(fs::file_size(logs / "lumadrift-backend.big"), MiB);
  std::ifstream in(logs / "lumadrift-backend.big");
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content.substr(content.size() - 4), "TAIL");
}

// A flood of a server's output never pushes the program's own lines out of a trimmed file: the
// oldest server lines go first, and the newest of them fill what the program's lines leave free.
TEST_F(LogCommandsTest, TrimmingDropsAServersLinesBeforeTheProgramsOwn) {
  const fs::path file = logs / "lumadrift-backend.flooded";
  std::string own;
  {
    std::ofstream out(file, std::ios::binary);
    auto own_line = [&](int n) {
      // Each line goes both to the file and to own, which therefore holds the program's lines in
      // file order as the expected text.
      const std::string line = "2026-01-01T00:00:00.000000Z  INFO ThreadId(01) lumadrift::app::storage: own line " +
                               std::to_string(n) + "\n";
      own += line;
      out << line;
    };
    const std::string server_line =
        "2026-01-01T00:00:00.000000Z  INFO ThreadId(02) lumadrift::mcp::server: MCP server 's' stderr: " +
        std::string(4000, 'y') + "\n";
    for (int i = 0; i < 100; ++i) own_line(i);
    for (uint64_t written = 0; written <= kTrimThresholdBytes; written += server_line.size()) {
      out << server_line;
      // True for the first server line starting at or just past each multiple of 8 MiB, so own
      // lines numbered 1000, 1008, 1016 and so on are scattered through the flood.
      if (written % (8 * MiB) < server_line.size()) own_line(1000 + static_cast<int>(written / MiB));
    }
    out << std::string(3 * MiB, 'z') << "\n";  // a server-less line longer than a read, kept in part
    own += std::string(3 * MiB, 'z') + "\n";
    // The newest line of the file belongs to a server and must still give way to older lines of
    // the program.
    out << "2026-01-01T00:00:00.000000Z  INFO ThreadId(02) lumadrift::mcp::server: last server line\n";
  }
  trim_oversized_files(logs);
  EXPECT_EQ(fs::file_size(file), MiB);
  std::ifstream in(file, std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Own lines over the kept size: only their newest bytes stay, and no server line.
  EXPECT_EQ(content, own.substr(own.size() - MiB));

  // Own lines under the kept size: all of them stay, in order, with the newest server lines.
  const fs::path small = logs / "lumadrift-backend.small";
  {
    std::ofstream out(small, std::ios::binary);
    out << "2026 INFO ThreadId(01) lumadrift::app::storage: first own\n";
    const std::string server_line = "2026 INFO ThreadId(02) lumadrift::mcp::server: " + std::string(1000, 'y') + "\n";
    // The loop ends once more than the threshold has been written, which guarantees that the file
    // qualifies for trimming.
    for (uint64_t written = 0; written <= kTrimThresholdBytes; written += server_line.size()) out << server_line;
    out << "2026 INFO ThreadId(01) lumadrift::app::storage: last own\n";
    out << "2026 INFO ThreadId(02) lumadrift::mcp::server: newest server\n";
  }
  trim_oversized_files(logs);
  EXPECT_EQ(fs::file_size(small), MiB);
  std::ifstream again(small, std::ios::binary);
  const std::string kept((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
  // The oldest line of the whole file survives at the very front, although megabytes of newer
  // server lines after it were dropped.
  EXPECT_EQ(kept.rfind("2026 INFO ThreadId(01) lumadrift::app::storage: first own\n", 0), 0u);
  EXPECT_NE(kept.find("last own\n"), std::string::npos);
  EXPECT_TRUE(kept.ends_with("newest server\n"));
}

// The file the logger is writing to is cut while lines keep arriving: every line written after the
// cut point survives, none falls between the read of the tail and the rewrite.
TEST_F(LogCommandsTest, TrimmingTheLiveFileLosesNoLineWrittenMeanwhile) {
  const fs::path live_dir = log::testing::test_log_dir();
  // The name has to match the file the logger has open today, otherwise the filler would land in a
  // file nobody is writing to.
  const fs::path live = live_dir / ("lumadrift-backend." + log::local_date_today());
  LD_LOG_INFO("trim probe start");
  {
    std::ofstream out(live, std::ios::binary | std::ios::app);
    std::string chunk(1 << 20, 'x');
    // Ending each chunk with a newline keeps the probe lines that follow on lines of their own.
    chunk.back() = '\n';
    // Rounding down and then adding one chunk puts the filler alone above the threshold, whatever
    // the remainder.
    for (uint64_t i = 0; i <= kTrimThresholdBytes / chunk.size(); ++i) out << chunk;
  }
  // Raised after the log call returns, so a value of n means that probes 0 to n - 1 have been
  // logged.
  std::atomic<uint64_t> written{0};
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    while (!stop.load()) {
      LD_LOG_INFO("trim probe {}", written.load());
      written.fetch_add(1);
    }
  });
  while (written.load() < 2'000) std::this_thread::yield();
  EXPECT_GT(trim_oversized_files(live_dir), 0u);
  // Waiting for 2000 more probes from here proves that the logger still reaches the file after the
  // rewrite.
  const uint64_t after_trim = written.load();
  while (written.load() < after_trim + 2'000) std::this_thread::yield();
  stop = true;
  writer.join();

  std::ifstream in(live);
  std::string line;
  std::getline(in, line);  // the cut may fall inside the first line
  // Empty until the first probe is read, since the cut decides which number that will be.
  std::optional<uint64_t> previous;
  size_t seen = 0;
  while (std::getline(in, line)) {
    const size_t at = line.find("trim probe ");
    if (at == std::string::npos || line.find("start", at) != std::string::npos) continue;
    // 11 is the length of the searched text including its trailing space, so parsing begins at the
    // number.
    const uint64_t n = std::stoull(line.substr(at + 11));
    if (previous) {
      ASSERT_EQ(n, *previous + 1) << "lines lost after probe " << *previous;
    }
    previous = n;
    ++seen;
  }
  EXPECT_GT(seen, 2'000u);
  // The counter stands one past the last number logged, so the file has to end with exactly that
  // probe.
  EXPECT_EQ(previous, written.load() - 1);
}

TEST_F(LogCommandsTest, LimitSettingIsADecimalWithAtMostOneLeadingPlus) {
  // The last text is 2 to the power of 64, one more than a uint64_t can hold, and falls back to 50
  // like the malformed ones. A plain 0 is a valid value and does not fall back.
  const std::pair<const char*, uint64_t> cases[] = {
      {"100", 100}, {"+100", 100}, {"0", 0},  {"", 50},    {" 100", 50}, {"100 ", 50},
      {"-1", 50},   {"abc", 50},   {"+", 50}, {"++1", 50}, {"+-1", 50},  {"18446744073709551616", 50},
  };
  for (const auto& [text, mb] : cases) {
    db::set_setting(db, "log_max_total_mb", text);
    EXPECT_EQ(stored_log_limit_mb(db), mb) << '"' << text << '"';
  }
}

TEST_F(LogCommandsTest, LimitSettingAndSweeps) {
  auto now = std::chrono::system_clock::now();
  EXPECT_EQ(stored_log_limit_mb(db), 50u);
  db::set_setting(db, "log_max_total_mb", "1.5");
  EXPECT_EQ(stored_log_limit_mb(db), 50u);

  make_file(logs / "lumadrift-backend.2026-01-01", 2 * MiB, now - 72h);
  make_file(logs / "lumadrift-backend.today", 1000, now);
  // Storing the limit also sweeps at once: the 2 MiB file from three days ago goes, and the
  // returned totals already describe the remaining 1000 bytes.
  LogStorageInfo info = set_log_max_total_mb(db, dirs(), 1);
  EXPECT_EQ(db::get_setting(db, "log_max_total_mb"), "1");
  EXPECT_EQ(info.file_count, 1u);
  EXPECT_EQ(info.total_bytes, 1000u);
  EXPECT_EQ(stored_log_limit_mb(db), 1u);

  make_file(logs / "lumadrift-backend.2026-01-02", 2 * MiB, now - 72h);
  run_log_retention_sweep(db, logs, true);
  EXPECT_FALSE(fs::exists(logs / "lumadrift-backend.2026-01-02"));
  run_log_retention_sweep(db, dir.path() / "missing", true);  // logged, not thrown
}

TEST_F(LogCommandsTest, TodayPaths) {
  // Paths are reported for files that exist, so a day without logs gives an empty list.
  EXPECT_TRUE(get_today_log_paths(dirs()).empty());
  std::string date = log::local_date_today();
  make_file(logs / ("lumadrift-frontend-" + date + ".log"), 1, std::chrono::system_clock::now());
  EXPECT_EQ(get_today_log_paths(dirs()),
            std::vector<std::string>{(logs / ("lumadrift-frontend-" + date + ".log")).string()});
  make_file(logs / ("lumadrift-backend." + date), 1, std::chrono::system_clock::now());
  EXPECT_EQ(get_today_log_paths(dirs()).size(), 2u);

  // A resolver that throws shows that the command puts its own context in front of the cause.
  AppDirs broken{[]() -> fs::path { throw Error("no data folder"); }, {}};
  try {
    get_today_log_paths(broken);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "Cannot resolve app data directory: no data folder");
  }
}

TEST_F(LogCommandsTest, LevelCommandAppliesThenStores) {
  log::testing::test_log_dir();
  try {
    set_log_level(db, "verbose");
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "Invalid log level: verbose");
  }
  // The rejected level must not have reached the store.
  EXPECT_EQ(load_log_level_from_db(db), std::nullopt);
  set_log_level(db, "debug");
  EXPECT_EQ(load_log_level_from_db(db), "debug");
  // Leaves the process at info, so the debug level does not carry over into tests that run later.
  set_log_level(db, "info");
}

}  // namespace
}  // namespace lumadrift::app::commands
