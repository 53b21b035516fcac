/*
 * Text passes through clean_text, run_detector and judge, in that order, and detect_language joins
 * them. CLD2 supplies the language and its share of the text, while ICU supplies letter and script
 * properties. The same cleaned text goes to both later stages, because judge counts its words and
 * Chinese characters again. The compiled patterns and lookup tables are function-local statics,
 * built on first use and then only read.
 */
#include "app/src/text/language_detect.h"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <cld2/public/compact_lang_det.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include "app/src/text/fixed_pattern.h"
#include "platform/base/utf8.h"

namespace CLD2 {
// Declared in cld2's internal lang_script.h, which does not build on its own.
const char* LanguageCode(Language lang);
}  // namespace CLD2

namespace lumadrift::app {

const models::RecordSchema& record_schema(const LanguageDetection*) {
  using R = LanguageDetection;
  static const models::FieldDef fields[] = {
      models::field<&R::language>("language"),
      models::field<&R::confidence>("confidence"),
      models::field<&R::reliable>("reliable"),
  };
  static const models::RecordSchema schema{"LanguageDetection", fields};
  return schema;
}

namespace language_detect {
namespace {

constexpr size_t kMaxChars = 2000;

// One compiled pattern and what replaces each of its matches.
struct Pass {
  const char* pattern;
  const char* replacement;
};
// The order matters. Fences go before inline code, whose pattern would otherwise eat into their
// backticks. Links go before addresses, since the address pattern runs to the next space and would
// swallow a link's closing parenthesis, leaving its brackets behind. An unclosed fence is removed
// up to the end of the text.
constexpr Pass kPasses[] = {
    {"(?s)```.*?(```|$)|~~~.*?(~~~|$)", " "},                       // fenced code
    {"`[^`\\n]*`", " "},                                            // inline code
    {"!?\\[([^\\]]*)\\]\\([^)]*\\)", "$1"},                         // link or image: keep its text
    {"(?i)\\b(?:https?://|www\\.)\\S+|\\S+@\\S+\\.\\S+", " "},      // web or e-mail address
    {"</?[A-Za-z][^>]*>", " "},                                     // HTML tag
    {"(?m)^\\s{0,3}(?:#{1,6}|>|[-*+]|\\d+[.)])\\s+|[*_~|]+", " "},  // Markdown markers
};

// Entry i belongs to kPasses[i]; clean_text relies on this to pair each pattern with its
// replacement.
const std::vector<std::unique_ptr<FixedPattern>>& patterns() {
  static const auto compiled = [] {
    std::vector<std::unique_ptr<FixedPattern>> out;
    for (const Pass& p : kPasses) out.push_back(std::make_unique<FixedPattern>(p.pattern));
    return out;
  }();
  return compiled;
}

// The program's own tables of characters that mark each written form of Chinese.
constexpr std::string_view kSimplified =
    "万与业东个为么书买产们会体关写准务动区华单卖发员国场处备头学实对帮应开张报据数无时显机来样欢气点爱现电种级线经统网见览计"
    "认让记设识话该语说请谢车软输边过还这进选钱银长门问难页预题";
constexpr std::string_view kTraditional =
    "來個們備動務區員問單國報場學實寫對幫張愛應據數時書會東業樣機歡氣準為無現產發種級統經網線與華萬處見覽計記設話該認語說請謝"
    "識讓買賣車軟輸這進過選還邊銀錢長門開關難電頁預頭題顯體麼點";

// The sorting is what allows count_in to use a binary search. `decode` moves `i` past the
// character it reads, so the loop has no step of its own.
std::vector<char32_t> sorted_code_points(std::string_view text) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < text.size();) out.push_back(utf8::decode(text, i));
  std::sort(out.begin(), out.end());
  return out;
}

size_t count_in(std::string_view text, const std::vector<char32_t>& table) {
  size_t n = 0;
  for (size_t i = 0; i < text.size();) {
    if (std::binary_search(table.begin(), table.end(), utf8::decode(text, i))) ++n;
  }
  return n;
}

// ASCII is settled without asking ICU, and U+00AA is the first alphabetic character above it.
bool is_alphabetic(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  return c >= 0xAA && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

// The detector's codes of the allowed languages and the code each is answered with.
const std::map<std::string_view, std::string_view>& allowed_codes() {
  // Both Chinese codes lead to "zh", so the detector's own view of the script is dropped and judge
  // decides it by counting.
  static const std::map<std::string_view, std::string_view> codes = {
      {"ar", "ar"}, {"zh", "zh"}, {"zh-Hant", "zh"}, {"cs", "cs"}, {"da", "da"}, {"nl", "nl"},
      {"en", "en"}, {"fi", "fi"}, {"fr", "fr"},      {"de", "de"}, {"hi", "hi"}, {"id", "id"},
      {"it", "it"}, {"ja", "ja"}, {"ko", "ko"},      {"pl", "pl"}, {"pt", "pt"}, {"ru", "ru"},
      {"es", "es"}, {"sv", "sv"}, {"th", "th"},      {"tr", "tr"}, {"uk", "uk"}, {"vi", "vi"}};
  return codes;
}

// Whether Latin is the most frequent script among the letters of the text.
bool latin_dominant(std::string_view text) {
  std::map<int, size_t> counts;
  for (size_t i = 0; i < text.size();) {
    char32_t c = utf8::decode(text, i);
    if (!is_alphabetic(c)) continue;
    UErrorCode status = U_ZERO_ERROR;
    UScriptCode script = uscript_getScript(static_cast<UChar32>(c), &status);
    // Characters shared between scripts say nothing about which one dominates.
    if (U_FAILURE(status) || script == USCRIPT_COMMON || script == USCRIPT_INHERITED) continue;
    ++counts[script];
  }
  int best = -1;
  size_t best_count = 0;
  for (const auto& [script, count] : counts) {
    // On a tie the script with the lower ICU number stays, as the map is walked in ascending
    // order: four Cyrillic and four Latin letters give Cyrillic. Without any counted letter `best`
    // stays -1 and the answer is false.
    if (count > best_count) {
      best = script;
      best_count = count;
    }
  }
  return best == USCRIPT_LATIN;
}

}  // namespace

std::string clean_text(std::string_view text) {
  // Cutting first bounds the work of the patterns. A fence that closes beyond the cut then counts
  // as unclosed.
  std::string out(utf8_prefix(text, kMaxChars));
  const auto& compiled = patterns();
  for (size_t i = 0; i < compiled.size(); ++i) out = compiled[i]->replace_all(out, kPasses[i].replacement);
  return out;
}

// Anything that is not a letter ends a word, so "it's 2 late" counts three: "it", "s" and "late".
size_t count_words(std::string_view text) {
  size_t words = 0;
  bool in_word = false;
  for (size_t i = 0; i < text.size();) {
    bool alpha = is_alphabetic(utf8::decode(text, i));
    if (alpha && !in_word) ++words;
    in_word = alpha;
  }
  return words;
}

std::optional<DetectorAnswer> run_detector(std::string_view cleaned) {
  CLD2::Language language3[3];
  int percent3[3];
  double normalized3[3];
  int text_bytes = 0;
  bool reliable = false;
  CLD2::ExtDetectLanguageSummary(cleaned.data(), static_cast<int>(cleaned.size()), true, nullptr, 0,
                                 CLD2::UNKNOWN_LANGUAGE, language3, percent3, normalized3, &text_bytes, &reliable);
  // An answer outside the table is passed over and the next one tried. With 60 percent in an
  // unlisted language and 35 percent English, English is returned with 0.35, or 0.175 if the
  // detector is in doubt.
  for (int i = 0; i < 3; ++i) {
    if (language3[i] == CLD2::UNKNOWN_LANGUAGE || percent3[i] <= 0) continue;
    const char* code = CLD2::LanguageCode(language3[i]);
    if (!code || !allowed_codes().contains(code)) continue;
    // The share of the text in this language, halved when the detector itself doubts the answer.
    double confidence = std::clamp(percent3[i] / 100.0, 0.0, 1.0) * (reliable ? 1.0 : 0.5);
    return DetectorAnswer{code, latin_dominant(cleaned), confidence};
  }
  return std::nullopt;
}

LanguageDetection judge(std::string_view cleaned, const std::optional<DetectorAnswer>& answer) {
  if (!answer) return {};
  auto it = allowed_codes().find(answer->language);
  if (it == allowed_codes().end()) return {};
  std::string code(it->second);
  if (code == "zh") {
    static const std::vector<char32_t> simplified = sorted_code_points(kSimplified);
    static const std::vector<char32_t> traditional = sorted_code_points(kTraditional);
    // A tie, including no hit in either table, gives "zh-Hans".
    code = count_in(cleaned, traditional) > count_in(cleaned, simplified) ? "zh-Hant" : "zh-Hans";
  }
  bool reliable;
  // One or two words in Latin script are too little evidence, however high the confidence.
  // Otherwise 0.3 is enough, which a doubted answer reaches at a share of 60 percent.
  if (answer->latin_script && count_words(cleaned) < 3) {
    reliable = false;
  } else {
    reliable = answer->confidence >= 0.3;
  }
  return LanguageDetection{code, answer->confidence, reliable};
}

}  // namespace language_detect

LanguageDetection detect_language(std::string_view text) {
  std::string cleaned = language_detect::clean_text(text);
  // Stays true for an empty string too, so text that was nothing but markup returns no language
  // without running the detector.
  bool only_space = true;
  for (size_t i = 0; i < cleaned.size() && only_space;) {
    only_space = u_isUWhiteSpace(static_cast<UChar32>(utf8::decode(cleaned, i)));
  }
  if (only_space) return {};
  return language_detect::judge(cleaned, language_detect::run_detector(cleaned));
}

}  // namespace lumadrift::app
