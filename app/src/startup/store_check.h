#pragma once
// A damaged page of a store shows itself only when something reads it, often long after the start
// (a conversation that will not open). So once the start is done, both files of the store are
// checked with `PRAGMA quick_check` on a background thread of low priority, holding no lock, and what it finds is
// logged and sent to the window ("store-check", the finding as text) with what the user can do.
// A sound store sends nothing. What the opening had to put right is sent the same way.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell/base/app_handle.h"

namespace lumadrift::app {

// The words of the finding for one file: empty when `result` is "ok".
std::string store_check_finding(const std::filesystem::path& file, const std::string& result);

// The check of one file: "ok" for a sound file, else what SQLite found; none when a writer kept the
// file locked throughout. It reads without locking the file, so the start's readers and writers
// never wait for it; only a finding is checked again under the lock.
std::optional<std::string> store_check_result(const std::filesystem::path& file);

// Starts the check of `files` and returns at once; `notices` go to the window first.
void spawn_store_check(shell::AppHandle app, std::vector<std::filesystem::path> files,
                       std::vector<std::string> notices);

}  // namespace lumadrift::app
