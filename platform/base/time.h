#pragma once
// RFC 3339 UTC time text as every record and row writes it: "2026-12-17T09:02:26.123+00:00", the
// offset always "+00:00" and 0, 3, 6 or 9 fractional digits, as few as show every non-zero digit.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumadrift {

using SystemTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

std::string now_rfc3339();
std::string format_rfc3339(SystemTime t);
// Reads any RFC 3339 time (offsets, "Z", any fraction); nullopt when malformed.
std::optional<SystemTime> parse_rfc3339(std::string_view text);
// Milliseconds since the Unix epoch, for wire formats that want numbers.
int64_t now_unix_millis();

}  // namespace lumadrift
