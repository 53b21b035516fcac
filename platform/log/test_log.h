#pragma once
// Tests of the process-wide logger's file: installed once per test process in a temporary folder
// (removed when the process exits), and the text of today's file. Tests that only look at what was
// logged hold a LogCapture (logger.h) instead.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "platform/log/daily_appender.h"
#include "platform/log/logger.h"

namespace lumadrift::log::testing {

// The log folder of the test logger. The environment filter is set to an invalid expression first,
// so the logger starts with the "info" fallback.
inline const std::filesystem::path& test_log_dir() {
  static std::filesystem::path dir;
  static std::once_flag once;
  std::call_once(once, [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ld-testlog-XXXXXX").string();
    static std::filesystem::path root = std::filesystem::path(mkdtemp(tmpl.data()));
    dir = root / "logs";
    // The logger keeps its file open to the end; removing the folder leaves it writing to an
    // unlinked file, which is harmless.
    // Test binaries end with quick_exit (no static destructors under running tasks).
    std::at_quick_exit([] {
      std::error_code ignored;
      std::filesystem::remove_all(root, ignored);
    });
    ::setenv("LUMADRIFT_LOG", "not a filter", 1);
    init_logger(dir);
    ::unsetenv("LUMADRIFT_LOG");
  });
  return dir;
}

inline std::string test_log_text() {
  std::ifstream in(test_log_dir() / fmt::format("lumadrift-backend.{}", local_date_today()));
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace lumadrift::log::testing
