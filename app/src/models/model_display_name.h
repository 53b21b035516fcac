#pragma once
// Readable names for model ids as model servers list them ("llama3.1:8b" -> "Llama3.1 8B").

#include <string>
#include <string_view>

namespace lumadrift::app {

// Words of the base name (split at "-") are capitalised ("gpt" and "oss" upper-cased, digit words
// kept, a digit after letters set apart in words that start with a digit); the tag after the first
// ":" follows in upper case.
std::string format_model_display_name(std::string_view model_id);

}  // namespace lumadrift::app
