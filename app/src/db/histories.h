#pragma once
// The device-local histories: composer inputs and translations. They belong to this device only,
// live in the device-local file and are deleted physically. The store operations (namespace db) live in
// histories.cpp.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/src/db/database.h"
#include "app/src/models/translation.h"

namespace lumadrift::app {

// Entries kept: the newest 100 inputs and the newest 200 translations.
inline constexpr int64_t kPromptHistoryCap = 100;
inline constexpr int64_t kTranslationHistoryCap = 200;

}  // namespace lumadrift::app

namespace lumadrift::app::db {

// , newest first.
std::vector<std::string> get_prompt_history(const Database& db);
void add_prompt_history_entry(const Database& db, std::string_view content);
std::vector<models::TranslationHistoryEntry> list_translation_history(const Database& db);

// nullopt when the trimmed source or translation is empty (nothing is stored).
std::optional<models::TranslationHistoryEntry> add_translation_history_entry(
    const Database& db, const models::CreateTranslationHistoryRequest& req);
void delete_translation_history_entry(const Database& db, std::string_view id);
void clear_translation_history(const Database& db);

}  // namespace lumadrift::app::db
