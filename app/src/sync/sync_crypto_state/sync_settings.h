#pragma once
// The device's own sync settings, "sync-settings.json" in the data folder (never synced).
//
// Every field takes its default when its key is absent; a file that is missing, unreadable, not
// JSON, repeats a key or holds a value of the wrong type or range reads as all defaults. Written in
// pretty JSON (two-space indent, keys in the order below, no final newline) through a temporary
// file and a rename, so a torn write can never leave a half file that reads as "sync off".
//
// Load-change-save sequences from several threads (commands, the sync pass, the attachment and skill
// paths) go through update_settings, which holds one process-wide lock across the whole sequence, so
// no change is lost.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace lumadrift::app::sync_crypto_state {

inline constexpr const char* kSettingsFile = "sync-settings.json";

struct SyncSettings {
  bool enabled = false;
  bool onboarded = false;
  uint32_t declined_count = 0;
  bool needs_unlock = false;
  std::optional<std::string> last_pass_error;  // at most 300 characters
  uint32_t unlock_attempts = 0;
  int64_t unlock_window_start = 0;  // seconds since the Unix epoch
  bool operator==(const SyncSettings&) const = default;
};

// Never fails.
SyncSettings load_settings(const std::filesystem::path& data_dir);
// Errors: "serialize sync settings", "write {path}" around the cause.
void save_settings(const std::filesystem::path& data_dir, const SyncSettings& settings);
// Loads, lets `change` edit the value and saves it, under the process-wide settings lock. When
// `change` returns false nothing is written. Returns the value as saved (or as loaded when unchanged).
// Errors: those of save_settings and whatever `change` throws.
SyncSettings update_settings(const std::filesystem::path& data_dir, const std::function<bool(SyncSettings&)>& change);

// The file form, exactly as written.
std::string settings_to_json(const SyncSettings& settings);
// nullopt when the text breaks a reading rule.
std::optional<SyncSettings> settings_from_json(std::string_view text);

}  // namespace lumadrift::app::sync_crypto_state
