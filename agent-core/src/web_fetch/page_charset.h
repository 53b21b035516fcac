#pragma once
// The text of a fetched page as UTF-8, decoded as a browser decides its encoding: a byte-order mark
// first, then the charset of the Content-Type header, then for HTML a <meta charset> (or an
// http-equiv Content-Type) in the first 1024 bytes, else one further on; an unlabelled page is
// read as UTF-8. Labels
// follow the web's meaning (ISO-8859-1 and ASCII read as windows-1252, GB2312 and GBK as
// GB18030); ICU converts. Only after decoding are bytes the encoding cannot read replaced with
// U+FFFD. A label nobody can read, or UTF-7, falls back to UTF-8.

#include <optional>
#include <string>
#include <string_view>

namespace lumadrift::agent::web {

std::string decode_page_text(std::string_view body, std::string_view content_type, bool html);

// True when more than a quarter of the text's characters (white space aside) are U+FFFD: the
// bytes were not in the encoding they were read in, and the text says little.
bool mostly_replacement(std::string_view text);

// The charset parameter of a Content-Type value, lower-cased and unquoted.
std::optional<std::string> content_type_charset(std::string_view content_type);
// The charset a <meta> element in `head` declares; comments are skipped. `as_parsed`: as a parser
// meets the element, so that one inside the text of a script, style, title, textarea or similar
// element does not count either.
std::optional<std::string> meta_charset(std::string_view head, bool as_parsed = false);

}  // namespace lumadrift::agent::web
