/*
 * Loads and saves the sync settings as one JSON file in the data folder. Reading is forgiving as a
 * whole and strict in detail: a missing, oversized or malformed file gives the defaults, and one
 * field of the wrong type discards all the others too. Saves go through save_unlocked under one
 * process-wide lock. Code that changes a setting belongs in update_settings, which holds the lock
 * from load to save so that parallel changes are not lost.
 */
#include "app/src/sync/sync_crypto_state/sync_settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/base/error.h"
#include "platform/base/file_replace.h"
#include "platform/base/json.h"

namespace lumadrift::app::sync_crypto_state {
namespace {

// One lock for every load-change-save of the settings in this process; immortal, like the other
// process-wide singletons, so a worker still saving at exit never meets a destroyed mutex.
std::mutex& settings_lock() {
  static auto* lock = new std::mutex;
  return *lock;
}

std::filesystem::path settings_path(const std::filesystem::path& data_dir) { return data_dir / kSettingsFile; }

std::optional<uint64_t> unsigned_value(const Json& v) {
  // Negative numbers and floating-point values such as 1.0 are refused, not converted.
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer()) {
    auto n = v.get<int64_t>();
    if (n >= 0) return static_cast<uint64_t>(n);
  }
  return std::nullopt;
}

std::optional<int64_t> signed_value(const Json& v) {
  // Must be tested first, because is_number_integer is also true for unsigned values. Without the
  // range check 2^63 would turn into a negative number.
  if (v.is_number_unsigned()) {
    auto n = v.get<uint64_t>();
    if (n <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return static_cast<int64_t>(n);
    return std::nullopt;
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  return std::nullopt;
}

// The caller must hold settings_lock.
void save_unlocked(const std::filesystem::path& data_dir, const SyncSettings& settings) {
  std::string text;
  try {
    text = settings_to_json(settings);
  } catch (const std::exception& e) {
    // Turned into Error so that callers who catch only Error also see a failed serialization.
    throw Error(e.what()).context("serialize sync settings");
  }
  auto path = settings_path(data_dir);
  with_context(fmt::format("write {}", path.string()), [&] { replace_file(path, text); });
}

}  // namespace

std::string settings_to_json(const SyncSettings& s) {
  nlohmann::ordered_json j;
  j["enabled"] = s.enabled;
  j["onboarded"] = s.onboarded;
  j["declined_count"] = s.declined_count;
  j["needs_unlock"] = s.needs_unlock;
  // An absent message is written as null, so the key is present in either case and loads back as
  // absent.
  j["last_pass_error"] = s.last_pass_error ? nlohmann::ordered_json(*s.last_pass_error) : nlohmann::ordered_json();
  j["unlock_attempts"] = s.unlock_attempts;
  j["unlock_window_start"] = s.unlock_window_start;
  // A message with broken UTF-8 (a system error text) is stored with replacement characters rather
  // than failing the save.
  return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<SyncSettings> settings_from_json(std::string_view text) {
  // Text that names a key twice is refused, so no value wins by its position.
  auto parsed = try_parse_json(text, DuplicateKeys::Refuse);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  // Keys missing from the text keep their defaults, and unknown keys are skipped by the chain of
  // tests below.
  SyncSettings s;
  for (const auto& [key, v] : parsed->items()) {
    if (key == "enabled" || key == "onboarded" || key == "needs_unlock") {
      if (!v.is_boolean()) return std::nullopt;
      bool b = v.get<bool>();
      (key == "enabled" ? s.enabled : key == "onboarded" ? s.onboarded : s.needs_unlock) = b;
    } else if (key == "declined_count" || key == "unlock_attempts") {
      auto n = unsigned_value(v);
      // A count of 4294967296 would become 0 in the cast and so lift an unlock lock; it is refused
      // instead.
      if (!n || *n > std::numeric_limits<uint32_t>::max()) return std::nullopt;
      (key == "declined_count" ? s.declined_count : s.unlock_attempts) = static_cast<uint32_t>(*n);
    } else if (key == "last_pass_error") {
      if (v.is_null()) {
        s.last_pass_error.reset();
      } else if (v.is_string()) {
        s.last_pass_error = v.get<std::string>();
      } else {
        return std::nullopt;
      }
    } else if (key == "unlock_window_start") {
      auto n = signed_value(v);
      if (!n) return std::nullopt;
      s.unlock_window_start = *n;
    }
  }
  return s;
}

// Takes no lock itself, because update_settings calls it while holding the one lock and std::mutex
// cannot be locked twice by a thread.
SyncSettings load_settings(const std::filesystem::path& data_dir) {
  std::ifstream in(settings_path(data_dir), std::ios::binary);
  if (!in) return {};
  // The file is a few hundred bytes; anything far larger is not ours.
  constexpr size_t kMaxSettingsBytes = size_t{64} * 1024;
  // One byte over the limit, so that an oversized file can be told from one of exactly 65536
  // bytes.
  std::string text(kMaxSettingsBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) return {};
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() > kMaxSettingsBytes) return {};
  return settings_from_json(text).value_or(SyncSettings{});
}

void save_settings(const std::filesystem::path& data_dir, const SyncSettings& settings) {
  std::lock_guard guard(settings_lock());
  save_unlocked(data_dir, settings);
}

SyncSettings update_settings(const std::filesystem::path& data_dir, const std::function<bool(SyncSettings&)>& change) {
  std::lock_guard guard(settings_lock());
  SyncSettings s = load_settings(data_dir);
  // The callback runs under the lock and must not call save_settings or update_settings, which
  // would deadlock. If it returns false or throws, nothing is written; on false the caller still
  // gets the settings as the callback left them.
  if (change(s)) save_unlocked(data_dir, s);
  return s;
}

}  // namespace lumadrift::app::sync_crypto_state
