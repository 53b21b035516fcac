// The settings store: one text value per key. The reader-service key is a secret: the table holds it
// only as ciphertext under the master key, and while no keychain works it lives in memory only, so no
// plain text reaches the file or, through sync, another device.

#include "app/src/db/settings.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/src/db/database.h"
#include "app/src/db/db_log.h"
#include "app/src/db/secrets.h"
#include "platform/base/error.h"
#include "platform/base/time.h"
#include "platform/sqlite/connection.h"
#include "platform/sqlite/pool.h"

namespace lumadrift::app {

namespace {

// The IANA name of the system's time zone: $TZ when it names one, else /etc/timezone, else the
// target of /etc/localtime below a "zoneinfo/" folder.
std::optional<std::string> system_time_zone() {
  if (const char* tz = std::getenv("TZ"); tz != nullptr && *tz != '\0') {
    std::string_view name = tz;
    if (name.front() == ':') name.remove_prefix(1);
    if (!name.empty() && name.front() != '/') return std::string(name);
  }
  if (std::ifstream in("/etc/timezone"); in) {
    std::string line;
    if (std::getline(in, line) && !line.empty()) return line;
  }
  std::error_code ec;
  const auto target = std::filesystem::read_symlink("/etc/localtime", ec);
  if (!ec) {
    const std::string text = target.string();
    if (auto at = text.find("zoneinfo/"); at != std::string::npos) return text.substr(at + 9);
  }
  return std::nullopt;
}

std::optional<std::string> read_plain(sqlite::Pool& pool, const std::string& key) {
  return pool.query_value<std::string>("SELECT value FROM settings WHERE key = ?", key);
}

void write_plain(sqlite::Pool& pool, const std::string& key, const std::string& value) {
  pool.execute("INSERT OR REPLACE INTO settings (key, value, updated_at) VALUES (?, ?, ?)", key, value, now_rfc3339());
}

}  // namespace

SearchProvider search_provider_for_zone(const std::optional<std::string_view>& zone) {
  constexpr std::array<std::string_view, 5> kChinaZones{"Asia/Shanghai", "Asia/Chongqing", "Asia/Harbin", "Asia/Urumqi",
                                                        "Asia/Kashgar"};
  if (zone && std::find(kChinaZones.begin(), kChinaZones.end(), *zone) != kChinaZones.end()) {
    return SearchProvider::Baidu;
  }
  return SearchProvider::DuckDuckGo;
}

SearchProvider region_default_search_provider() {
  const auto zone = system_time_zone();
  return search_provider_for_zone(zone ? std::optional<std::string_view>(*zone) : std::nullopt);
}

std::optional<std::string> db::get_setting(const Database& db, const std::string& key) {
  if (key != kReaderServiceKeySetting) return read_plain(db.main(), key);

  if (auto remembered = remembered_secret(key)) return remembered;
  auto stored = read_plain(db.main(), key);
  if (!stored || stored->empty()) return stored;
  try {
    return open_secret(*stored);
  } catch (const Error& e) {
    db_log::warn("⚠️  [db] Failed to decrypt setting {}: {}", key, e.message());
    return std::nullopt;
  }
}

void db::set_setting(const Database& db, const std::string& key, const std::string& value) {
  if (key != kReaderServiceKeySetting || value.empty()) {
    if (key == kReaderServiceKeySetting) forget_secret(key);
    write_plain(db.main(), key, value);
    return;
  }
  if (!secrets_persist()) {
    remember_secret(key, value);
    return;
  }
  write_plain(db.main(), key, seal_secret(value));
}

SearchProvider db::get_search_provider(const Database& db) {
  try {
    if (auto id = get_setting(db, "search_provider")) {
      if (auto provider = search_provider_from_id(*id)) return *provider;
    }
  } catch (const Error&) {
    // An unreadable setting counts as unset.
  }
  return region_default_search_provider();
}

}  // namespace lumadrift::app
