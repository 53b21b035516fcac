#pragma once
// UUID text: version 7 (time-ordered) for new rows, version 5 (name-based) for rows every device
// creates alike. Always 36 characters of lower-case hex in 8-4-4-4-12 groups.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumadrift {

using UuidBytes = std::array<uint8_t, 16>;

std::string uuid_v7();
std::string uuid_v5(const UuidBytes& name_space, std::string_view name);
std::string uuid_to_string(const UuidBytes& bytes);
// Accepts only the canonical lower- or upper-case hyphenated form.
std::optional<UuidBytes> parse_uuid(std::string_view text);
// True for the canonical hyphenated form (either case), which is safe to use as a path component.
bool is_canonical_uuid(std::string_view text);
// Parses a UUID written as 32 hex digits, hyphenated 8-4-4-4-12, hyphenated inside braces, or
// hyphenated after "urn:uuid:" (hex digits of either case). Throws Error with the reason.
UuidBytes parse_uuid_any_form(std::string_view text);

}  // namespace lumadrift
