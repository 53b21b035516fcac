// Store operations that read rows before they write them, run while another connection holds the
// write lock of the same file: each must wait for that writer (the busy time-out) instead of failing
// at once with "database is locked", which is what a deferred transaction does once it has read.

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/src/db/parameter_presets.h"
#include "app/src/db/system_rows.h"
#include "app/src/db/testing/store_fixture.h"
#include "app/src/models/provider.h"
#include "platform/sqlite/connection.h"

namespace lumadrift::app {
namespace {

using testing::StoreTest;

class WriteLockTest : public StoreTest {
 protected:
  // Runs `operation` while a second connection holds the write lock, released shortly after the
  // operation started; returns the operation's error text or "(no error)".
  std::string run_against_writer(const std::function<void()>& operation) {
    auto writer = sqlite::Connection::open(dir.main_path());
    writer->exec("BEGIN IMMEDIATE");
    writer->exec("UPDATE settings SET value = value");
    std::promise<void> started;
    std::thread release([&] {
      started.get_future().wait();
      // The lock is held a little longer than the operation needs to reach its first write.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      writer->exec("COMMIT");
    });
    started.set_value();
    std::string error = testing::error_of(operation);
    release.join();
    return error;
  }
};

TEST_F(WriteLockTest, ReadThenWriteOperationsWaitForAConcurrentWriter) {
  models::CreateModelParameterPresetRequest create;
  create.name = "mine";
  const auto preset = db::create_model_parameter_preset(db, create);

  const struct {
    const char* name;
    std::function<void()> prepare;
    std::function<void()> operation;
  } cases[] = {
      {"preset update keeping the default", [] {},
       [&] {
         models::UpdateModelParameterPresetRequest update;
         update.name = "renamed";
         db::update_model_parameter_preset(db, preset.id, update);
       }},
      {"system presets restored", [&] { exec("UPDATE model_parameter_presets SET deleted_at = 'x'"); },
       [&] { db::ensure_default_presets(db); }},
      {"built-in tool rows restored", [&] { exec("DELETE FROM tools WHERE type = 'builtin'"); },
       [&] { db::ensure_builtin_tools(db); }},
  };
  for (const auto& c : cases) {
    c.prepare();
    EXPECT_EQ(run_against_writer(c.operation), "(no error)") << c.name;
  }
  EXPECT_EQ(value("SELECT name FROM model_parameter_presets WHERE id = ?", preset.id), "renamed");
  EXPECT_GT(count("SELECT COUNT(*) FROM tools WHERE type = 'builtin'"), 0);
}

}  // namespace
}  // namespace lumadrift::app
