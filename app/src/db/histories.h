#pragma once
// The device-local histories: composer inputs and translations. They belong to this device only,
// live in the device-local file and are deleted physically. The `Database` methods live in
// histories.cpp.

#include <cstdint>

namespace lumadrift::app {

// Entries kept: the newest 100 inputs and the newest 200 translations.
inline constexpr int64_t kPromptHistoryCap = 100;
inline constexpr int64_t kTranslationHistoryCap = 200;

}  // namespace lumadrift::app
