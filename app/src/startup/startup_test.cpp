// The start-up passes, the window and exit handlers and the exit-time sync pass.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/config/app_config.h"
#include "app/src/db/settings.h"
#include "app/src/db/testing/temp_db_dir.h"
#include "app/src/model_catalog/capabilities.h"
#include "app/src/search/fts.h"
#include "app/src/search/postings/postings.h"
#include "app/src/search/rebuild/fts_rebuild.h"
#include "app/src/search/rebuild/postings_build.h"
#include "app/src/startup/shell_handlers.h"
#include "app/src/startup/startup_passes.h"
#include "app/src/state/app_state.h"
#include "app/src/sync/sync_engine.h"
#include "app/src/sync/sync_scheduler.h"
#include "platform/log/test_log.h"
#include "platform/runtime/background_thread.h"
#include "platform/shell/base/app_handle.h"
#include "platform/sqlite/pool.h"
#include "platform/sqlite/transaction.h"

namespace lumadrift::app {
namespace {

using log::testing::test_log_dir;
using log::testing::test_log_text;

// Lines logged by `body`, found by their unique marker text afterwards.
size_t count_in_log(std::string_view text) {
  // The whole log text is searched, with no baseline taken beforehand. A message that other code
  // may log too is therefore checked with "at least", and an exact count needs a distinctive text.
  const std::string log = test_log_text();
  size_t n = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
  return n;
}

TEST(StartupPasses, TheStoredLogLevelIsAppliedOnlyWhenTheLoggerAcceptsIt) {
  test_log_dir();
  testing::TempDbDir dir;
  const Database db = Database::open(dir.main_path());

  log_level_step(db);  // nothing stored: "info"
  EXPECT_GE(count_in_log("Log level set to: info"), 1u);

  // The step hands the stored text on as it stands, and the logger rejects the upper-case form by
  // throwing. log_level_step turns that into a warning, so a bad setting does not stop the start.
  db::set_setting(db, "log_level_backend", "INFO");
  log_level_step(db);
  EXPECT_EQ(count_in_log("Failed to set log level from database: Invalid log level: INFO"), 1u);
}

TEST(StartupPasses, TheCapabilityCatalogueFallsBackToTheShippedFileThenToAnEmptyCache) {
  test_log_dir();
  testing::TempDbDir dir;
  const auto persisted = dir.path() / "models_dev.json";
  const auto bundled = dir.path() / "bundled.json";
  // The temporary stream closes at the end of the statement, so the text is on file before
  // capability_step reads it. A file that exists but does not parse must fall through to the
  // bundled one.
  std::ofstream(persisted) << "{ not json";
  std::ofstream(bundled) << R"({"openai": {"models": {"gpt-a": {"id": "gpt-a"}, "gpt-b": {}}},
                               "local": {"models": {"m": {}}}})";

  auto cache = capability_step(persisted, bundled);
  // Models are counted across providers: gpt-a and gpt-b under openai and m under local make 3.
  EXPECT_EQ(cache->entry_count(), 3u);
  EXPECT_EQ(cache->source(), "bundled");
  EXPECT_EQ(cache->resolve("openai", "gpt-a"), models::ModelCapabilities{});

  std::ofstream(persisted) << R"({"openai": {"models": {"gpt-a": {}}}})";
  EXPECT_EQ(capability_step(persisted, bundled)->source(), "models_dev");

  std::filesystem::remove(persisted);
  std::filesystem::remove(bundled);
  auto empty = capability_step(persisted, bundled);
  // The cache is dereferenced here: with both files gone the step must still return an object, not
  // null.
  EXPECT_EQ(empty->entry_count(), 0u);
  EXPECT_GE(count_in_log("Using empty cache."), 1u);
}

TEST(StartupPasses, ADueFullTextRebuildRunsOnItsThreadAndAMarkedStoreStartsNone) {
  testing::TempDbDir dir;
  const Database db = Database::open(dir.main_path());
  db.main().execute("INSERT INTO conversations (id, title, created_at, updated_at) VALUES ('c', 'chat', 'now', 'now')");
  for (int i = 0; i < 3; ++i) {
    db.main().execute(
        "INSERT INTO messages (id, conversation_id, sender_type, content, created_at) VALUES (?, 'c', 'user', ?, 'now')",
        fmt::format("m{}", i), fmt::format("word{}", i));
  }
  // The store has messages and no marker yet, which is the one case where the step returns a
  // thread.
  auto rebuild = backfill_step(db);
  ASSERT_TRUE(rebuild.has_value());
  // A search asked for while the thread may still run answers from the rows indexed so far.
  EXPECT_LE(db::search_messages(db, "word2", 20, 0).size(), 1u);
  // Joining comes before the exact checks because only then is the index complete. It is also
  // required: destroying a std::thread that is still joinable terminates the process.
  rebuild->join();
  EXPECT_EQ(db::search_messages(db, "word2", 20, 0).size(), 1u);
  EXPECT_FALSE(db::fts_index_partial(db));
  EXPECT_EQ(db.main().query_value<int64_t>("SELECT COUNT(*) FROM messages_fts"), 3);
  EXPECT_FALSE(db::fts_backfill_pending(db));

  EXPECT_FALSE(backfill_step(db).has_value());  // the next start: only the marker is read

  // A new store has nothing to read: rebuilt and marked before the step returns.
  testing::TempDbDir fresh_dir;
  const Database fresh = Database::open(fresh_dir.main_path());
  // An empty optional is also what a marked store returns, so the next check is needed to show
  // that the rebuild was really done and recorded.
  EXPECT_FALSE(backfill_step(fresh).has_value());
  EXPECT_FALSE(db::fts_backfill_pending(fresh));
}

TEST(StartupPasses, TheFrequentWordsPostingsAreBuiltInTheBackgroundAfterADueRebuild) {
  // The build waits for the rebuild, which drops every posting: started before it ends, it still
  // leaves the frequent word complete.
  testing::TempDbDir dir;
  const Database db = Database::open(dir.main_path());
  {
    // The block gives the connection and its transaction back before the rebuild starts, so the
    // rebuild does not compete with them for the write lock.
    auto conn = db.main().acquire();
    sqlite::Transaction tx(*conn, sqlite::Transaction::Mode::Immediate);
    conn->execute("INSERT INTO conversations (id, title, created_at, updated_at) VALUES ('c', 'chat', 'now', 'now')");
    // Each message holds "often" once beside a number of its own, so the word's row count must
    // equal the number of messages, ten above kTrackedTermRows.
    for (int64_t i = 0; i < kTrackedTermRows + 10; ++i) {
      conn->execute(
          "INSERT INTO messages (id, conversation_id, sender_type, content, created_at) VALUES (?, 'c', 'user', ?, "
          "'now')",
          fmt::format("m{}", i), fmt::format("often {}", i));
    }
    tx.commit();
  }
  auto rebuild = backfill_step(db);
  ASSERT_TRUE(rebuild.has_value());
  // Deliberately called before the join. A build that did not wait could have its postings dropped
  // by the rebuild, and the count below would fall short.
  postings_step(db);
  db::wait_for_postings_build(db);
  rebuild->join();
  // If no row matches, the query gives an empty optional, which fails the comparison just as a
  // wrong count does.
  EXPECT_EQ(db.main().query_value<int64_t>("SELECT rows FROM fts_posting_terms WHERE term = 'often' AND built_to IS "
                                           "NULL"),
            kTrackedTermRows + 10);
  auto conn = db.main().acquire();
  EXPECT_TRUE(rank_by_postings(*conn, {"often"}, 20));
}

// The nice values of this process's threads called `name`.
std::vector<int> nice_of_threads_named(std::string_view name) {
  // Linux lists each thread under /proc/self/task by its id, with its name in comm. The kernel
  // keeps at most 15 characters of a name; "ld-fts-postings" has exactly 15, so a longer one would
  // not match here.
  std::vector<int> found;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string comm;
    std::getline(std::ifstream(task.path() / "comm"), comm);
    if (comm != name) continue;
    // -1 is a valid nice value as well as getpriority's error result, so only errno tells them
    // apart. A thread that ended since the listing is left out this way.
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(std::stoi(task.path().filename().string())));
    if (errno == 0) found.push_back(nice);
  }
  return found;
}

TEST(StartupPasses, TheRebuildAndThePostingsBuildRunBelowTheWindowsPriority) {
  testing::TempDbDir dir;
  const Database db = Database::open(dir.main_path());
  db.main().execute("INSERT INTO conversations (id, title, created_at, updated_at) VALUES ('c', 'chat', 'now', 'now')");
  // One message is essential: a store without messages is rebuilt inside backfill_step, which
  // would leave no thread to look at.
  db.main().execute(
      "INSERT INTO messages (id, conversation_id, sender_type, content, created_at) VALUES ('m', 'c', 'user', 'hi', "
      "'now')");
  // New threads inherit the nice value of their creator, so the expectation starts from this
  // thread's own. 19 is the highest nice value on Linux: a test already running at 19 expects 19
  // again.
  const int lowered =
      std::min(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())) + runtime::kBackgroundNiceSteps, 19);
  // Declared outside the block because the join must follow the release of the write lock; joining
  // while holding it would wait for a thread that cannot go on.
  std::optional<std::thread> rebuild;
  {
    // The write lock held here keeps the rebuild at its first step, and the postings build waiting
    // for it, while their threads are looked at.
    auto holder = db.main().acquire();
    sqlite::Transaction held(*holder, sqlite::Transaction::Mode::Immediate);
    // With a message present the step only reads on this thread, so it returns although the write
    // lock is taken.
    rebuild = backfill_step(db);
    ASSERT_TRUE(rebuild.has_value());
    postings_step(db);
    // Bounds the polling: if a thread does not appear within 4 seconds, the loop ends and the
    // check for an empty list fails instead of the test hanging.
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    while ((nice_of_threads_named("ld-fts-rebuild").empty() || nice_of_threads_named("ld-fts-postings").empty()) &&
           std::chrono::steady_clock::now() < guard) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Another test's build may still be running beside this one in the same process.
    for (const char* name : {"ld-fts-rebuild", "ld-fts-postings"}) {
      // Each alone would pass on an empty list, hence the additional check that at least one
      // thread was found.
      EXPECT_THAT(nice_of_threads_named(name),
                  ::testing::AllOf(::testing::Not(::testing::IsEmpty()), ::testing::Each(lowered)))
          << name;
    }
  }
  rebuild->join();
  db::wait_for_postings_build(db);
  EXPECT_FALSE(db::fts_backfill_pending(db));
}

TEST(WindowEvents, OnlyFocusChangesOfTheMainWindowWakeTheScheduler) {
  shell::AppHandle app = shell::headless_app(shell::Context{config::app_config(), config::permission_set(), nullptr});
  auto handler = window_event_handler();
  const shell::WindowEvent gained{shell::WindowEventKind::Focused, true};
  const shell::WindowEvent lost{shell::WindowEventKind::Focused, false};
  // No SyncTriggers is managed yet, so the handler returns early. The event is not kept for later.
  handler(app, "main", gained);  // before start-up handed the triggers over: dropped

  auto [sender, receiver] = runtime::unbounded<SyncTrigger>();
  app.manage(std::make_shared<SyncTriggers>(sender));
  handler(app, "main", gained);
  // Labels are compared exactly: another case, a longer name and another window are all ignored.
  handler(app, "Main", lost);
  handler(app, "main2", lost);
  handler(app, "fetch-1", gained);
  // The right window but the wrong kind of event, so this must not send a trigger either.
  handler(app, "main", shell::WindowEvent{shell::WindowEventKind::CloseRequested});
  handler(app, "main", lost);

  std::vector<SyncTrigger> got;
  while (auto t = receiver.try_recv()) got.push_back(*t);
  // Of the six calls made after the triggers were managed, only the first and the last pass both
  // conditions, and they arrive in the order they were sent.
  EXPECT_EQ(got, (std::vector<SyncTrigger>{SyncTrigger::FocusGained, SyncTrigger::FocusLost}));
}

}  // namespace
}  // namespace lumadrift::app
