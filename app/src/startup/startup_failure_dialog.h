#pragma once
// A start that cannot go on stops before the window: started from the desktop's menu, a line on
// standard error reaches nobody. So before the process ends, a plain native dialog says what failed,
// where the folder is and what the user can do. Its advice never makes the user lose data: a store's
// file is moved together with its journal, and the dialog says exactly what the start changed (the
// copies it made before opening a file with a journal, a file it put back from such a copy).

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lumadrift::app {

struct StartupFailureText {
  std::string title;
  std::string primary;
  std::string secondary;
};

// What is known of the failure besides its "FATAL: ..." message.
struct StartupFailure {
  std::string message;
  // The data folder the failure concerns; empty for a failure that has nothing to do with it.
  std::filesystem::path data_dir;
  // The store's file that failed ("data.db", "data.local.db"), when known.
  std::filesystem::path file;
  // The companions that lay beside it when the start stopped ("-journal", "-wal", "-shm").
  std::vector<std::string> companions;
  // The copies made before the file was opened, and whether the file was put back from them.
  std::vector<std::filesystem::path> copies;
  std::vector<std::string> copied_companions;
  bool restored = false;
};

// The dialog's words for the failure.
StartupFailureText startup_failure_text(const StartupFailure& failure);

// Whether the toolkit has a display to show the dialog on.
bool startup_failure_dialog_available();

// Shows the dialog and waits until the user closes it; returns at once when there is no display (the
// toolkit was never set up, as in a test process). Call on the toolkit's thread.
void show_startup_failure(const StartupFailure& failure);

}  // namespace lumadrift::app
