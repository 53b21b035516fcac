#pragma once
// Which language a piece of text is written in, for the front end. Code, links, web addresses, HTML
// tags and Markdown markers are stripped first; a statistical detector restricted to 23 languages
// answers with a language, its dominant script and a confidence; Chinese is answered as simplified
// or traditional script by counting characters of two small tables.
#include <optional>
#include <string>
#include <string_view>

#include "app/src/models/record.h"

namespace lumadrift::app {

struct LanguageDetection {
  std::optional<std::string> language;  // "en", "zh-Hans", ...; null when none was found
  double confidence = 0.0;
  bool reliable = false;
};
const models::RecordSchema& record_schema(const LanguageDetection*);

// The detector's raw answer. `language` is the detector's own code ("en", "zh", "zh-Hant", ...).
struct DetectorAnswer {
  std::string language;
  bool latin_script = false;
  double confidence = 0.0;
};

// Never fails; the work is bounded by the first 2,000 characters.
LanguageDetection detect_language(std::string_view text);

namespace language_detect {
// The text as the detector sees it: cut to 2,000 characters, then the six markup passes.
std::string clean_text(std::string_view text);
// The detector on cleaned text: the first allowed language among its top answers, if any.
std::optional<DetectorAnswer> run_detector(std::string_view cleaned);
// The reply from the cleaned text and the detector's answer: code mapping, the Chinese script rule
// and the reliability thresholds.
LanguageDetection judge(std::string_view cleaned, const std::optional<DetectorAnswer>& answer);
// Maximal runs of alphabetic characters.
size_t count_words(std::string_view text);
}  // namespace language_detect

}  // namespace lumadrift::app
