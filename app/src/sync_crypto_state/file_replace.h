#pragma once
// Replacing a small file whole: the bytes go to a unique temporary file (0600) beside the target,
// are flushed to disk and renamed over it, so readers see the old or the new content, never a part.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

namespace lumadrift::app::sync_crypto_state {

// Throws Error with the system's message; the temporary file never outlives a failure.
void replace_file(const std::filesystem::path& target, std::span<const uint8_t> bytes);

inline std::span<const uint8_t> as_span(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace lumadrift::app::sync_crypto_state
