#pragma once
// The program: assembles the desktop shell, has the generated context built on its own thread and
// hands the main thread to the event loop. Never returns.

#include <string>
#include <vector>

namespace lumadrift::app {

// `args` are the process arguments (kept for a restart); "--automation" lets WebKitWebDriver drive
// the window (end-to-end tests).
[[noreturn]] void run(const std::vector<std::string>& args);

}  // namespace lumadrift::app
