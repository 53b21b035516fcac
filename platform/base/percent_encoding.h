#pragma once
// Percent-encoding of URLs and of form bodies (application/x-www-form-urlencoded).

#include <string>
#include <string_view>

namespace lumadrift {

// The characters a URL never needs to escape, beside the letters and digits.
inline constexpr std::string_view kUrlUnreserved = "-._~";

// ASCII letters, digits and the bytes of `keep` as they are; every other byte as "%XX" (upper-case
// hex). With `space_as_plus`, a space becomes "+" as in a form or a query.
std::string percent_encode(std::string_view text, std::string_view keep = kUrlUnreserved, bool space_as_plus = false);

// A form value: letters, digits and "*-._" kept, space as "+", the rest "%XX".
inline std::string form_urlencode(std::string_view text) { return percent_encode(text, "*-._", true); }

// "%XX" (either case) becomes its byte; a "%" without two hex digits after it stays as it is. With
// `plus_as_space`, "+" reads as a space. The bytes are not checked to be UTF-8.
std::string percent_decode(std::string_view text, bool plus_as_space = false);

}  // namespace lumadrift
