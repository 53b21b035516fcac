#pragma once
// The settings keys that have a fixed default, with the type of their stored text and the value that
// stands while none is stored. This table is the only place such a default lives: the core reads it
// here, and the contract generator hands it to the page (`SETTING_DEFAULTS` in contract.gen.ts).
// A key whose default is decided at run time ("search_provider": by the time zone and the engine
// list) is not here.

#include <array>
#include <cstdint>
#include <string_view>

namespace lumadrift::app {

enum class SettingType : uint8_t {
  Text,     // any text; the default is `text`
  Integer,  // a whole number written in decimal; the default is `integer`
};

struct SettingKey {
  std::string_view key;
  SettingType type = SettingType::Text;
  std::string_view text;  // the default of a text key
  int64_t integer = 0;    // the default of an integer key
};

// How pages are read: "local" (this computer's fetcher) or "api" (the reader service first).
inline constexpr SettingKey kWebFetchModeSetting{"web_fetch_mode", SettingType::Text, "local"};
// Which local method reads a page ("auto" tries a plain fetch first).
inline constexpr SettingKey kWebFetchLocalMethodSetting{"web_fetch_local_method", SettingType::Text, "auto"};
inline constexpr SettingKey kWebFetchApiProviderSetting{"web_fetch_api_provider", SettingType::Text, "jina"};
// The API key of the remote page-reader service, kept encrypted at rest; empty: none.
inline constexpr SettingKey kReaderServiceKey{"jina_api_key", SettingType::Text, ""};
// The log levels of the core (read at start-up, written by the set_log_level command) and the page.
inline constexpr SettingKey kLogLevelBackendSetting{"log_level_backend", SettingType::Text, "info"};
inline constexpr SettingKey kLogLevelFrontendSetting{"log_level_frontend", SettingType::Text, "info"};
// The size limit of the log folder in megabytes; 0 keeps everything.
inline constexpr SettingKey kLogMaxTotalMbSetting{"log_max_total_mb", SettingType::Integer, {}, 50};

inline constexpr std::array kSettingKeys{
    kWebFetchModeSetting,    kWebFetchLocalMethodSetting, kWebFetchApiProviderSetting, kReaderServiceKey,
    kLogLevelBackendSetting, kLogLevelFrontendSetting,    kLogMaxTotalMbSetting,
};

}  // namespace lumadrift::app
