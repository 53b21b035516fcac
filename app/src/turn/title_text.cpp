/*
 * Cleans a raw model reply into a title or rejects it, and decides whether a user text says enough
 * to be titled. Both walk the UTF-8 text by code points with the same decoding helper and share
 * one letter-or-digit test, so text made only of symbols counts as having no content on either
 * side. Cleaning narrows a view of the caller's text and copies it only at the end. The functions
 * keep no state between calls.
 */
#include "app/src/turn/title_text.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <vector>

#include <fmt/format.h>

#include "agent-core/src/text/unicode_case.h"
#include "platform/base/utf8.h"

namespace lumadrift::app::chat {
namespace {

// Words are split at white space, so a reply in a script without spaces counts as one word and is
// bounded by the character limit instead.
constexpr size_t kMaxTitleWords = 12;
// Counted in code points, not bytes: 80 hiragana fit, although they take 240 bytes.
constexpr size_t kMaxTitleChars = 80;

// A unit test pins the size and the number of line feeds, so a change of wording has to change the
// test and the header's comment as well.
constexpr std::string_view kPrompt =
    "You are a title generator. You output ONLY a thread title. Nothing else.\n"
    "\n"
    "<task>\n"
    "Generate a brief title that would help the user find this conversation later.\n"
    "\n"
    "Your output must be:\n"
    "- A single line\n"
    "- No explanations\n"
    "</task>\n"
    "\n"
    "<rules>\n"
    "- You MUST use the same language as the user message\n"
    "- Title must be grammatically correct and read naturally\n"
    "- Focus on the main topic or question the user is asking about\n"
    "- Vary your phrasing - avoid repetitive patterns like always starting with \"Analyzing\"\n"
    "- Keep exact: technical terms, numbers, filenames\n"
    "- Remove filler words: the, this, my, a, an\n"
    "- NEVER respond to questions, just generate a title for the conversation\n"
    "- DO NOT SAY YOU CANNOT GENERATE A TITLE OR COMPLAIN ABOUT THE INPUT\n"
    "- Always output something meaningful, even if the input is minimal\n"
    "- If the user message is short or conversational (e.g. \"hello\", \"lol\", \"what's up\", \"hey\"):\n"
    "  create a title that reflects the user's tone or intent (such as Greeting, Quick check-in, Light chat, etc.)\n"
    "</rules>\n"
    "\n"
    "<examples>\n"
    "\"debug 500 errors in production\" -> Debugging production 500 errors\n"
    "\"refactor user service\" -> Refactoring user service\n"
    "\"why is app.js failing\" -> app.js failure investigation\n"
    "\"implement rate limiting\" -> Rate limiting implementation\n"
    "\"how do I connect postgres to my API\" -> Postgres API connection\n"
    "\"best practices for React hooks\" -> React hooks best practices\n"
    "</examples>";

// The text is lower-cased and cut into runs of letters and digits before the lookup, so an entry
// with a capital, a space or an apostrophe could not match. The array size is written out: a 69th
// word does not compile until it is raised.
constexpr std::array<std::string_view, 68> kLowSignalWords = {
    "hi",      "hii",        "hiii",       "hey",        "heya",       "hello",
    "yo",      "sup",        "howdy",      "greetings",  "hola",       "ciao",
    "gm",      "gn",         "thanks",     "thank",      "thx",        "ty",
    "cheers",  "please",     "ok",         "okay",       "k",          "yep",
    "yes",     "yeah",       "nope",       "no",         "nah",        "sure",
    "cool",    "nice",       "great",      "lol",        "haha",       "test",
    "testing", "ping",       "pong",       "there",      "you",        "hmm",
    "um",      "so",         "well",       "anyway",     "你好",       "您好",
    "嗨",      "哈喽",       "在吗",       "在么",       "谢谢",       "好的",
    "嗯",      "こんにちは", "こんばんは", "おはよう",   "ありがとう", "ありがとうございます",
    "はい",    "うん",       "안녕",       "안녕하세요", "감사",       "감사합니다",
    "네",      "응"};

// One code point of the text and where it ends; a broken byte reads as U+FFFD.
struct Decoded {
  UChar32 c;
  size_t end;
};
Decoded decode_at(std::string_view text, size_t at) {
  // `utf8::decode` moves `at` past the character, so it must run as its own statement before `at`
  // is returned as the end.
  const char32_t c = utf8::decode(text, at);
  return {static_cast<UChar32>(c), at};
}

bool is_white(UChar32 c) { return u_isUWhiteSpace(c) != 0; }

// Digits are not Alphabetic, hence the number categories. The test is wider than ASCII: the
// full-width "２" counts as a digit.
bool is_letter_or_digit(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto category = u_charType(c);
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

std::string_view trim(std::string_view text) { return utf8::trim_white_space(text); }

// Each end is stripped on its own, without pairing, and only ASCII quotes go; “Title” keeps its
// marks.
std::string_view strip_quotes(std::string_view text) {
  while (!text.empty() && (text.front() == '"' || text.front() == '\'')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '"' || text.back() == '\'')) text.remove_suffix(1);
  return text;
}

}  // namespace

// Initialised from a constant expression, so it is already set when a dynamic initialiser in
// another source file reads it.
const std::string_view kTitleSystemPrompt = kPrompt;

std::span<const std::string_view> low_signal_words() { return kLowSignalWords; }

std::string title_request(std::string_view user_text) {
  return fmt::format("Generate a title for this conversation:\n\n{}", user_text);
}

// The order of the steps decides the result. For `"Title".` the leading quote goes first, then the
// full stop; the closing quote was hidden behind the stop and no quote step follows, so the answer
// is `Title"`.
std::optional<std::string> normalize_generated_title(std::string_view raw) {
  std::string_view text = trim(raw);
  if (text.empty()) return std::nullopt;
  // The first trim has removed leading blank lines, so this keeps the first line that has text:
  // "\n\n  Title  \n" gives "Title".
  if (const auto newline = text.find('\n'); newline != std::string_view::npos) {
    text = text.substr(0, newline);
    if (text.ends_with('\r')) text.remove_suffix(1);
  }
  text = strip_quotes(trim(text));
  while (text.starts_with("<title>")) text.remove_prefix(7);
  while (text.ends_with("</title>")) text.remove_suffix(8);
  // A second pass for quotes that stood inside the tags: `<title>"X"</title>` becomes `"X"` and
  // here `X`.
  text = strip_quotes(text);
  while (!text.empty() && (text.back() == '.' || text.back() == '!' || text.back() == '?')) text.remove_suffix(1);
  // Removing an end mark can lay bare a space: "Why ?" is "Why " at this point.
  text = trim(text);
  if (text.empty()) return std::nullopt;

  bool has_letter_or_digit = false;
  size_t words = 0;
  size_t chars = 0;
  bool in_word = false;
  for (size_t i = 0; i < text.size();) {
    const auto d = decode_at(text, i);
    ++chars;
    if (is_white(d.c)) {
      in_word = false;
    } else {
      if (!in_word) ++words;
      in_word = true;
      has_letter_or_digit = has_letter_or_digit || is_letter_or_digit(d.c);
    }
    i = d.end;
  }
  // Both limits are inclusive: 12 words or 80 characters pass, 13 or 81 do not. The letter test
  // turns away "---" and a lone emoji.
  if (!has_letter_or_digit || words > kMaxTitleWords || chars > kMaxTitleChars) return std::nullopt;
  return std::string(text);
}

// One word outside the list is enough to make a text worth a title: "hello world" passes because
// of "world". "what's up" is cut at the apostrophe into "what", "s" and "up", none of them listed.
bool is_low_signal_title_input(std::string_view text) {
  // Owns the bytes that the views in `words` point to, so it must stay unchanged until the last
  // comparison.
  const std::string lowered = agent::unicode_lower(text);

  std::vector<std::string_view> words;
  size_t start = std::string::npos;
  for (size_t i = 0; i < lowered.size();) {
    const auto d = decode_at(lowered, i);
    if (is_letter_or_digit(d.c)) {
      if (start == std::string::npos) start = i;
    } else if (start != std::string::npos) {
      words.push_back(std::string_view(lowered).substr(start, i - start));
      start = std::string::npos;
    }
    i = d.end;
  }
  // A word that runs to the end of the text has no separator after it to close it in the loop.
  if (start != std::string::npos) words.push_back(std::string_view(lowered).substr(start));
  if (words.empty()) return true;

  return std::all_of(words.begin(), words.end(), [](std::string_view word) {
    if (std::find(kLowSignalWords.begin(), kLowSignalWords.end(), word) != kLowSignalWords.end()) return true;
    // Only ASCII digits count here: "123" is low-signal, "２" is not, and the mixed "x2" fails both
    // tests.
    return std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
  });
}

// Escapes or copies one whole code point at a time, so a multi-byte character is not cut. A broken
// byte comes out as U+FFFD.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const auto d = decode_at(text, i);
    const UChar32 c = d.c;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default: {
        const auto category = u_charType(c);
        const bool unprintable = category == U_CONTROL_CHAR || category == U_FORMAT_CHAR || category == U_SURROGATE ||
                                 category == U_PRIVATE_USE_CHAR || category == U_UNASSIGNED ||
                                 category == U_LINE_SEPARATOR || category == U_PARAGRAPH_SEPARATOR ||
                                 (category == U_SPACE_SEPARATOR && c != ' ');
        if (unprintable || u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
        } else {
          append_utf8(out, static_cast<char32_t>(c));
        }
      }
    }
    i = d.end;
  }
  out += "\"";
  return out;
}

}  // namespace lumadrift::app::chat
