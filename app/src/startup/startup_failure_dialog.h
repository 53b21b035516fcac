#pragma once
// A start that cannot open its data folder or its database stops before the window: started from the
// desktop's menu, a line on standard error reaches nobody. So before the process ends, a plain native
// dialog says what failed, where the folder is and what the user can do. It only reads: the damaged
// file stays exactly as it was, for the user to keep, move or restore.

#include <filesystem>
#include <string>
#include <string_view>

namespace lumadrift::app {

struct StartupFailureText {
  std::string title;
  std::string primary;
  std::string secondary;
};

// The dialog's words for `message` (the "FATAL: ..." text) and the data folder it concerns.
StartupFailureText startup_failure_text(std::string_view message, const std::filesystem::path& data_dir);

// Whether the toolkit has a display to show the dialog on.
bool startup_failure_dialog_available();

// Shows the dialog and waits until the user closes it; returns at once when there is no display (the
// toolkit was never set up, as in a test process). Call on the toolkit's thread.
void show_startup_failure(std::string_view message, const std::filesystem::path& data_dir);

}  // namespace lumadrift::app
