/*
 * Prepares transcript text for painting: terminal escapes are removed, characters are reduced to
 * what the fonts can draw, and the result is cut into lines of limited width. Line breaks travel
 * between the two main steps as a visible mark, which normalize writes and wrap splits on, so text
 * has to be normalised before it is wrapped. The width rules here must agree with the painters, or
 * lines would run past the frame's edge.
 */
#include "agent-core/src/snapcompact/wrap.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "platform/base/utf8.h"

namespace lumadrift::agent::snapcompact {
namespace {

// An empty result means there is no entry. normalize asks here before it asks for a glyph, so a
// curly quote becomes a plain one even when a font has it.
std::u32string_view replacement(char32_t c) {
  switch (c) {
    case 0x2018:
    case 0x2019: return U"'";
    case 0x201A: return U",";
    case 0x201C:
    case 0x201D: return U"\"";
    case 0x2013:
    case 0x2014: return U"-";
    case 0x2026: return U"...";
    case 0x2192: return U"->";
    case 0x2190: return U"<-";
    case 0x2022: return U"*";
    case 0x00B7: return U".";
    case 0x00A0: return U" ";
    default: return {};
  }
}

void push_collapsed(std::u32string& out, char32_t c, bool& after_space) {
  if (c == U' ') {
    if (!after_space) out += c;
    after_space = true;
  } else {
    out += c;
    after_space = false;
  }
}

// Dim marks count 0 because the painters do not move the column for them.
size_t width_of(char32_t c, bool wide_double) {
  if (c == kDimStart || c == kDimEnd) return 0;
  return wide_double && is_wide(c) ? 2 : 1;
}

}  // namespace

// Shared by wrap and the bitmap painter, so both give a character the same number of cells.
bool is_wide(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x2EFF) || (c >= 0x2F00 && c <= 0x2FDF) ||
         (c >= 0x3000 && c <= 0x303E) || (c >= 0x3041 && c <= 0x33FF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x2FFFD) || (c >= 0x30000 && c <= 0x3FFFD);
}

std::u32string strip_ansi(std::u32string_view t) {
  std::u32string out;
  out.reserve(t.size());
  size_t i = 0;
  while (i < t.size()) {
    if (t[i] != 0x1B) {
      out += t[i++];
      continue;
    }
    // A lone ESC at the end of the text is dropped.
    if (i + 1 >= t.size()) break;
    const char32_t kind = t[i + 1];
    // Skips ESC and the character after it, which is the whole sequence unless that character is
    // "[" or "]".
    i += 2;
    // Runs up to and including the first letter, so ESC[31mred leaves "red". Without a letter the
    // rest of the text is dropped.
    if (kind == U'[') {
      while (i < t.size() && !((t[i] >= U'A' && t[i] <= U'Z') || (t[i] >= U'a' && t[i] <= U'z'))) ++i;
      if (i < t.size()) ++i;
    } else if (kind == U']') {
      // This kind ends at BEL or at ESC followed by a backslash; text without either is dropped to
      // its end.
      while (i < t.size()) {
        if (t[i] == 0x07) {
          ++i;
          break;
        }
        if (t[i] == 0x1B) {
          const bool ends = i + 1 < t.size() && t[i + 1] == U'\\';
          // When ESC is the last character this puts i one past the size, which the loops' `<`
          // tests allow.
          i += 2;  // the character after ESC is always consumed
          if (ends) break;
          continue;
        }
        ++i;
      }
    }
  }
  return out;
}

// Handles one character at a time, and the order of the tests matters: the marks come before the
// control characters, replacements before the glyph test. The two flags remember whether the last
// output was a space or a break, so that runs shrink to one.
std::u32string normalize(std::u32string_view text, const std::function<bool(char32_t)>& has_glyph) {
  const std::u32string clean = strip_ansi(text);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
  std::u32string out;
  out.reserve(clean.size());
  bool after_space = false, after_break = false;
  for (const char32_t c : clean) {
    if (c == U'\t' || c == U' ') {
      // A space does not clear after_break, so a line holding nothing but blanks adds no second
      // break: "a\n \nb" gives one mark and one space between the letters.
      if (!after_space) out += U' ', after_space = true;
    } else if (c == U'\n' || c == U'\r' || c == 0x2028 || c == 0x2029) {
      if (!after_break) out += kBreakMark, after_break = true, after_space = false;
      // NOLINTNEXTLINE(bugprone-branch-clone): the same as later ones, but control characters are tested between.
    } else if (c == kDimStart || c == kDimEnd || c == kBreakMark) {
      out += c;
      after_space = after_break = false;
    } else if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) {
      // control: dropped
    } else if (c < 0x7F) {
      out += c;
      after_space = after_break = false;
    } else if (auto r = replacement(c); !r.empty()) {
      for (char32_t rc : r) push_collapsed(out, rc, after_space);
      after_break = false;
    } else if (has_glyph(c)) {
      out += c;
      after_space = after_break = false;
    } else {
      bool any_ascii = false;
      if (U_SUCCESS(status) && nfkd) {
        UErrorCode s = U_ZERO_ERROR;
        // Compatibility decomposition finds plain letters inside characters the fonts lack: the
        // ligature U+FB01 gives "fi", and U+00E9 gives "e" with its accent dropped.
        const icu::UnicodeString decomposed = nfkd->normalize(icu::UnicodeString(UChar32(c)), s);
        if (U_SUCCESS(s)) {
          for (int32_t k = 0; k < decomposed.length(); k = decomposed.moveIndex32(k, 1)) {
            const UChar32 d = decomposed.char32At(k);
            if (d >= 0x20 && d <= 0x7E) {
              push_collapsed(out, char32_t(d), after_space);
              any_ascii = true;
            }
          }
        }
      }
      if (any_ascii) {
        after_break = false;
      } else if (is_wide(c) || u_hasBinaryProperty(UChar32(c), UCHAR_ALPHABETIC)) {
        // Letters and wide characters stay even without a glyph, so the reader can see that
        // something stood there. Others, such as the emoji U+1F600, vanish.
        out += c;
        after_space = after_break = false;
      }
    }
  }
  size_t start = 0, end = out.size();
  while (start < end && (out[start] == U' ' || out[start] == kBreakMark)) ++start;
  while (end > start && (out[end - 1] == U' ' || out[end - 1] == kBreakMark)) --end;
  return out.substr(start, end - start);
}

// Fills lines greedily, word by word, within each segment between marks; a word wider than a whole
// line is cut between characters. With no columns the result is one empty line.
std::vector<std::u32string> wrap(std::u32string_view text, size_t columns, bool wide_double) {
  if (columns == 0) return {std::u32string()};
  std::vector<std::u32string> lines;
  size_t seg_start = 0;
  while (seg_start <= text.size()) {
    size_t seg_end = text.find(kBreakMark, seg_start);
    if (seg_end == std::u32string_view::npos) seg_end = text.size();
    const std::u32string_view segment = text.substr(seg_start, seg_end - seg_start);

    std::u32string line;
    size_t width = 0;
    auto break_word = [&](std::u32string_view word) {
      for (char32_t c : word) {
        const size_t w = width_of(c, wide_double);
        if (width + w > columns) {
          lines.push_back(std::move(line));
          // A moved-from string has an unspecified value, so it is cleared before reuse.
          line.clear();
          width = 0;
        }
        line += c;
        width += w;
      }
    };
    size_t word_start = 0;
    // `<=` lets the empty word after a final space through. Empty words keep double spaces inside
    // a line, while those at its start disappear.
    while (word_start <= segment.size()) {
      size_t word_end = segment.find(U' ', word_start);
      if (word_end == std::u32string_view::npos) word_end = segment.size();
      const std::u32string_view word = segment.substr(word_start, word_end - word_start);
      size_t v = 0;
      for (char32_t c : word) v += width_of(c, wide_double);
      if (!line.empty()) {
        // The 1 is the joining space: with 10 columns and 6 in use, a word of 3 fits and one of 4
        // starts a new line.
        if (width + 1 + v <= columns) {
          line += U' ';
          line += word;
          width += 1 + v;
        } else if (v <= columns) {
          lines.push_back(std::move(line));
          line.assign(word);
          width = v;
        } else {
          lines.push_back(std::move(line));
          line.clear();
          width = 0;
          break_word(word);
        }
      } else if (v <= columns) {
        line.assign(word);
        width = v;
      } else {
        break_word(word);
      }
      word_start = word_end + 1;
    }
    lines.push_back(std::move(line));
    seg_start = seg_end + 1;
  }
  // Removes blank segments, and the empty line break_word pushes when a first character is wider
  // than the line. Empty text therefore gives no lines.
  std::erase_if(lines, [](const std::u32string& l) { return l.empty(); });
  return lines;
}

std::u32string to_u32(std::string_view s) { return utf8::to_code_points(s); }

std::string to_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : text) append_utf8(out, cp);
  return out;
}

}  // namespace lumadrift::agent::snapcompact
