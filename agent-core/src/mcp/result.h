#pragma once
// Rendering of a tool call's result as one model-facing text and an error flag. Text blocks,
// embedded resources, audio and the structured part are bounded in size, with a note of the cut;
// images are decoded and checked before they pass as data URLs.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumadrift::agent::mcp {

inline constexpr size_t kStructuredLimit = 32000;
inline constexpr size_t kTextBlockLimit = 100000;
inline constexpr size_t kEmbeddedLimit = 64000;
inline constexpr size_t kAudioLimit = 64000;
inline constexpr size_t kRenderedLimit = 400000;
inline constexpr size_t kImageLimit = size_t{5} << 20;

struct FittedImage {
  std::vector<uint8_t> bytes;
  std::string mime_type;
};

// Untrusted image bytes decoded in full and fitted to what providers take (image_fit); the image,
// or the fitter's error text.
std::variant<FittedImage, std::string> fit_untrusted_image(std::vector<uint8_t> bytes);

// Standard Base64 with the decoder's own error texts ("Invalid symbol {}, offset {}." …).
std::variant<std::vector<uint8_t>, std::string> decode_base64_strict(std::string_view text);

std::pair<std::string, bool> render_call_tool_result(const nlohmann::json& result);
std::string render_block(const nlohmann::json& block);
std::string render_image(const nlohmann::json& block);

}  // namespace lumadrift::agent::mcp
