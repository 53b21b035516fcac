#pragma once
// Strict standard Base64 (RFC 4648 alphabet, padding required) and lower-case hex.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumadrift {

std::string base64_encode(std::span<const uint8_t> bytes);
std::string base64_encode(std::string_view bytes);
// nullopt for anything but canonical padded Base64 (wrong length, stray characters, non-zero pad bits).
std::optional<std::vector<uint8_t>> base64_decode(std::string_view text);
// Why `text` is not canonical padded Base64, for error messages: "Invalid byte {}, offset {}.",
// "Encoded text cannot have a 6-bit remainder.", "Invalid last symbol {}, offset {}." or
// "Invalid padding". Empty when it decodes.
std::string base64_decode_error(std::string_view text);

std::string hex_encode(std::span<const uint8_t> bytes);
std::string hex_encode(std::string_view bytes);
// Accepts either case; nullopt on odd length or a non-hex character.
std::optional<std::vector<uint8_t>> hex_decode(std::string_view text);

}  // namespace lumadrift
