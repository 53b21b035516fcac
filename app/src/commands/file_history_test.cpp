/*
 * Runs both commands against a real backup in a temporary folder: a file is captured, changed,
 * listed and restored, with malformed ids and an unavailable data folder tried along the way. The
 * steps share one history on disk, so their order matters.
 */
#include "app/src/commands/file_history.h"

#include <fstream>

#include <gtest/gtest.h>

#include "agent-core/src/files/file_history.h"
#include "platform/base/error.h"

namespace lumadrift::app::commands {
namespace {

namespace fs = std::filesystem;

TEST(FileHistoryCommands, ListAndRestoreATurn) {
  std::string tmpl = (fs::temp_directory_path() / "ld-fh-cmd-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs the writable buffer of tmpl.
  const fs::path base(::mkdtemp(tmpl.data()));
  const AppDirs dirs{[&] { return base / "data"; }, [&] { return base / "cache"; }};
  const std::string conversation = "0b9f3a52-8d1e-4c7b-9f2a-1c3d5e7f9a0b";
  const fs::path file = base / "work.txt";
  std::ofstream(file) << "before";
  auto history = agent::file_history::FileHistory::create(base / "data" / "file-history" / conversation, "msg-1");
  // The capture has to fall between the two writes: it saves "before", which the restore must
  // bring back over "after".
  history->capture(file);
  std::ofstream(file) << "after";

  EXPECT_EQ(get_turn_file_history(dirs, conversation, "msg-1"),
            nlohmann::json::array({{{"path", file.string()}, {"existed", true}}}));
  for (auto bad : {"msg/1", "..", "msg.1"}) EXPECT_TRUE(get_turn_file_history(dirs, conversation, bad).empty());
  EXPECT_TRUE(get_turn_file_history(dirs, "../x", "msg-1").empty());
  // A malformed conversation id still gets a full report with three empty arrays, not null or an
  // error.
  EXPECT_EQ(restore_turn_files(dirs, "a/b", "msg-1"), nlohmann::json({{"restored", nlohmann::json::array()},
                                                                      {"removed", nlohmann::json::array()},
                                                                      {"failed", nlohmann::json::array()}}));

  const auto report = restore_turn_files(dirs, conversation, "msg-1");
  EXPECT_EQ(report["restored"], nlohmann::json::array({file.string()}));
  std::ifstream in(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "before");
  // Restoring also clears the turn from the listing, so the listing checks above have to run
  // first.
  EXPECT_TRUE(get_turn_file_history(dirs, conversation, "msg-1").empty());

  // The throwing callback stands for a data folder that can't be resolved; its own text "no home"
  // must not reach the caller.
  const AppDirs none{[]() -> fs::path { throw std::runtime_error("no home"); }, {}};
  for (auto* f : {&get_turn_file_history, &restore_turn_files}) {
    try {
      (*f)(none, conversation, "msg-1");
      ADD_FAILURE() << "answered without a data folder";
    } catch (const lumadrift::Error& e) {
      EXPECT_EQ(e.message(), "App data directory unavailable");
    }
  }
  fs::remove_all(base);
}

}  // namespace
}  // namespace lumadrift::app::commands
