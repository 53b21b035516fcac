#include "app/src/startup/startup_failure_dialog.h"

#include <gtest/gtest.h>

namespace lumadrift::app {
namespace {

constexpr const char* kFolder = "/home/someone/.local/share/app.lumadrift.desktop";

TEST(StartupFailureDialog, SaysWhatFailedWhereAndWhatToDo) {
  const auto text = startup_failure_text(
      {.message = "FATAL: Failed to initialize database: file is not a database", .data_dir = kFolder});
  EXPECT_EQ(text.title, "LumaDrift cannot start");
  const std::string& body = text.secondary;
  EXPECT_TRUE(body.starts_with("Failed to initialize database: file is not a database\n")) << body;
  EXPECT_NE(body.find(std::string("Data folder: ") + kFolder), std::string::npos);
  EXPECT_NE(body.find("can be written"), std::string::npos);
  EXPECT_NE(body.find("LumaDrift deleted nothing that was in the folder."), std::string::npos);
}

// The store writes a rollback journal: moving the file without it loses its last changes, and a
// journal left behind is rolled into whatever file takes its place. A log and its index are named
// only when they lie there.
TEST(StartupFailureDialog, TheAdviceMovesTheFileWithTheCompanionsItCanHave) {
  StartupFailure failure{.message = "FATAL: Failed to initialize database: database disk image is malformed",
                         .data_dir = kFolder,
                         .file = std::string(kFolder) + "/data.db"};
  std::string body = startup_failure_text(failure).secondary;
  EXPECT_NE(body.find("move data.db together with data.db-journal if present out of the folder"), std::string::npos)
      << body;
  EXPECT_NE(body.find("a journal left behind would be applied to the next data.db"), std::string::npos);
  EXPECT_EQ(body.find("-wal"), std::string::npos);
  EXPECT_EQ(startup_failure_text(failure).primary, "LumaDrift cannot open data.db");

  failure.companions = {"-journal", "-wal", "-shm"};
  body = startup_failure_text(failure).secondary;
  EXPECT_NE(body.find("data.db together with data.db-journal, data.db-wal and data.db-shm if present"),
            std::string::npos)
      << body;
}

// A start that changed something never claims it changed nothing: it says what it copied and
// where, and whether it put the file back.
TEST(StartupFailureDialog, WhatTheStartChangedIsSaid) {
  StartupFailure failure{.message = "FATAL: Failed to initialize database: data.db is damaged: *** in database main",
                         .data_dir = kFolder,
                         .file = std::string(kFolder) + "/data.db",
                         .copies = {std::string(kFolder) + "/data.db.kept-20261230T191042Z",
                                    std::string(kFolder) + "/data.db-journal.kept-20261230T191042Z"},
                         .copied_companions = {"-journal"},
                         .restored = true};
  const std::string body = startup_failure_text(failure).secondary;
  EXPECT_EQ(body.find("deleted nothing"), std::string::npos) << body;
  EXPECT_EQ(body.find("Nothing in the folder"), std::string::npos);
  EXPECT_NE(body.find("Before opening data.db, LumaDrift copied it and data.db-journal, as they were, to:\n  " +
                      std::string(kFolder) + "/data.db.kept-20261230T191042Z\n  " + kFolder +
                      "/data.db-journal.kept-20261230T191042Z\n"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find("data.db was put back as it was before this start; data.db-journal is now only in the copy"),
            std::string::npos);
}

TEST(StartupFailureDialog, AFailureOutsideTheDataFolderShowsOnlyWhatFailed) {
  const auto text = startup_failure_text({.message = "FATAL: Failed to get app cache directory: no home"});
  EXPECT_EQ(text.primary, "LumaDrift cannot start");
  EXPECT_EQ(text.secondary, "Failed to get app cache directory: no home");
}

// Without a display (no toolkit set up) the dialog is skipped and the stop goes on.
TEST(StartupFailureDialog, ReturnsAtOnceWithoutADisplay) { show_startup_failure({.message = "FATAL: x"}); }

}  // namespace
}  // namespace lumadrift::app
