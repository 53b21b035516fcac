#include "app/src/startup/store_check.h"

#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/src/db/database_recovery.h"
#include "platform/log/logger.h"
#include "platform/runtime/background_thread.h"

namespace lumadrift::app {

std::string store_check_finding(const std::filesystem::path& file, const std::string& result) {
  if (result == "ok") return {};
  const std::string name = file.filename().string();
  return fmt::format(
      "The check of {} found damage: {}. Quit LumaDrift and keep a copy of {} (with {}-journal if present) before "
      "anything else; a backup of it can take its place.",
      name, result, name, name);
}

void spawn_store_check(shell::AppHandle app, std::vector<std::filesystem::path> files,
                       std::vector<std::string> notices) {
  std::thread([app = std::move(app), files = std::move(files), notices = std::move(notices)] {
    runtime::become_background_thread("ld-store-check");
    const auto tell = [&](const std::string& text) {
      try {
        app.emit("store-check", text);
      } catch (const std::exception& e) {
        LD_LOG_WARN("Failed to emit store-check: {}", e.what());
      }
    };
    for (const auto& notice : notices) tell(notice);
    for (const auto& file : files) {
      const std::string result = quick_check_file(file);
      const std::string finding = store_check_finding(file, result);
      if (finding.empty()) {
        LD_LOG_INFO("Store check of {}: ok", file.filename().string());
        continue;
      }
      LD_LOG_ERROR("{}", finding);
      tell(finding);
    }
  }).detach();
}

}  // namespace lumadrift::app
