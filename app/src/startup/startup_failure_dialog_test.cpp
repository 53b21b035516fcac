#include "app/src/startup/startup_failure_dialog.h"

#include <gtest/gtest.h>

namespace lumadrift::app {
namespace {

TEST(StartupFailureDialog, SaysWhatFailedWhereAndWhatToDo) {
  const auto text = startup_failure_text("FATAL: Failed to initialize database: file is not a database",
                                         "/home/someone/.local/share/app.lumadrift.desktop");
  EXPECT_EQ(text.title, "LumaDrift cannot start");
  const std::string& body = text.secondary;
  EXPECT_TRUE(body.starts_with("Failed to initialize database: file is not a database\n")) << body;
  EXPECT_NE(body.find("Data folder: /home/someone/.local/share/app.lumadrift.desktop"), std::string::npos);
  EXPECT_NE(body.find("can be written"), std::string::npos);
  EXPECT_NE(body.find("move data.db"), std::string::npos);
  EXPECT_NE(body.find("Nothing in the folder was changed or deleted."), std::string::npos);
}

// Without a display (no toolkit set up) the dialog is skipped and the stop goes on.
TEST(StartupFailureDialog, ReturnsAtOnceWithoutADisplay) { show_startup_failure("FATAL: x", "/nowhere"); }

}  // namespace
}  // namespace lumadrift::app
