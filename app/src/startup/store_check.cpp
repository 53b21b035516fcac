#include "app/src/startup/store_check.h"

#include <sqlite3.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <optional>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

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

namespace {

// How long the check under the lock waits for a writer to finish.
constexpr int kLockedCheckWaitMs = 30'000;

// `PRAGMA quick_check` of the file on a read-only connection of its own (read-only, it never applies
// a journal it finds): "ok", or what it found, or the error that stopped it. `busy` tells whether
// the error was the file's lock.
std::string quick_check(const std::filesystem::path& file, const char* vfs, bool& busy) {
  sqlite3* db = nullptr;
  std::string result;
  busy = false;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, vfs) == SQLITE_OK) {
    sqlite3_busy_timeout(db, kLockedCheckWaitMs);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      const auto* text = sqlite3_column_text(stmt, 0);
      result = text != nullptr ? reinterpret_cast<const char*>(text) : "";
    } else {
      result = sqlite3_errmsg(db);
      busy = (sqlite3_errcode(db) & 0xff) == SQLITE_BUSY;
    }
    sqlite3_finalize(stmt);
  } else {
    result = db != nullptr ? sqlite3_errmsg(db) : "cannot be opened";
  }
  sqlite3_close_v2(db);
  return result;
}

// Puts the calling thread's disk reads in the idle class: the check reads the whole store, and on a
// cold start those reads went to the disk beside the ones the window waits for.
void read_when_the_disk_is_idle() {
  constexpr int kWhoThread = 1;        // IOPRIO_WHO_PROCESS: a thread by its id
  constexpr int kIdleClass = 3 << 13;  // IOPRIO_CLASS_IDLE, level 0
  (void)::syscall(SYS_ioprio_set, kWhoThread, static_cast<int>(::gettid()), kIdleClass);
}

}  // namespace

std::optional<std::string> store_check_result(const std::filesystem::path& file) {
  bool busy = false;
  // First without any lock ("unix-none"): the check reads the whole file, seconds of a large store,
  // and a shared lock held so long kept every writer waiting, and with a writer waiting every new
  // reader too (the start's own reads waited for it).
  if (std::string unlocked = quick_check(file, "unix-none", busy); unlocked == "ok") return unlocked;
  // Without the lock, a write committed during the read (or its journal, found at the read's start)
  // looks like damage: a finding is checked again under the lock, which waits for the writer.
  std::string locked = quick_check(file, nullptr, busy);
  if (busy) return std::nullopt;
  return locked;
}

void spawn_store_check(shell::AppHandle app, std::vector<std::filesystem::path> files,
                       std::vector<std::string> notices) {
  std::thread([app = std::move(app), files = std::move(files), notices = std::move(notices)] {
    runtime::become_background_thread("ld-store-check");
    read_when_the_disk_is_idle();
    const auto tell = [&](const std::string& text) {
      try {
        app.emit("store-check", text);
      } catch (const std::exception& e) {
        LD_LOG_WARN("Failed to emit store-check: {}", e.what());
      }
    };
    for (const auto& notice : notices) tell(notice);
    for (const auto& file : files) {
      const std::optional<std::string> result = store_check_result(file);
      if (!result) {
        LD_LOG_INFO("Store check of {}: not done, the file stayed locked by a writer", file.filename().string());
        continue;
      }
      const std::string finding = store_check_finding(file, *result);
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
