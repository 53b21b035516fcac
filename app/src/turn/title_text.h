#pragma once
// The text side of conversation titles: the fixed instructions of the title model, the cleaning of
// its answer and the test for user texts too thin to be titled. Pure functions, safe on any thread.
// Unicode classes come from ICU: white space is the White_Space property, a letter or digit is
// Alphabetic or a number category, lower-casing is the full lower-case mapping.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lumadrift::app::chat {

// The system prompt of the title model (32 lines, 1,391 bytes, no final line feed).
extern const std::string_view kTitleSystemPrompt;
// Greetings, thanks and acknowledgements that alone do not name a topic.
std::span<const std::string_view> low_signal_words();

// "Generate a title for this conversation:\n\n" followed by the user text, whole.
std::string title_request(std::string_view user_text);

// The title in a raw model answer, or none when the answer cannot serve as one (empty, no letter or
// digit, more than 12 words or more than 80 characters).
std::optional<std::string> normalize_generated_title(std::string_view raw);

// True when every word of the text is a low-signal word or ASCII digits (or there is no word).
bool is_low_signal_title_input(std::string_view text);

// The text as a quoted debug string: "\"", backslash escapes for quote, backslash, \n \r \t \0, and
// \u{hex} for other control, unprintable and combining characters; "\"" at the end.
std::string debug_quoted(std::string_view text);

}  // namespace lumadrift::app::chat
