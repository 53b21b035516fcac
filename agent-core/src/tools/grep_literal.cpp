#include "agent-core/src/tools/grep_literal.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/base/ascii.h"
#include "platform/base/utf8.h"

namespace lumadrift::agent::tools {
namespace {

constexpr size_t npos = std::string_view::npos;

// The index of the "]" closing the class opened at `open`, or npos.
size_t class_end(std::string_view p, size_t open) {
  size_t k = open + 1;
  if (k < p.size() && p[k] == '^') ++k;
  if (k < p.size() && p[k] == ']') ++k;  // a leading "]" is a member
  while (k < p.size()) {
    if (p[k] == '\\') {
      if (k + 1 < p.size() && p[k + 1] == 'Q') return npos;
      k += 2;
      continue;
    }
    if (p[k] == '[' && k + 1 < p.size() && p[k + 1] == ':') {
      const size_t close = p.find(":]", k + 2);
      if (close == npos) return npos;
      k = close + 2;
      continue;
    }
    if (p[k] == ']') return k;
    ++k;
  }
  return npos;
}

// The index of the ")" closing the group opened at `open`, or npos (also for quoted text inside,
// which may hold unbalanced parentheses).
size_t group_end(std::string_view p, size_t open) {
  size_t depth = 0;
  for (size_t k = open; k < p.size(); ++k) {
    const char c = p[k];
    if (c == '\\') {
      if (k + 1 < p.size() && p[k + 1] == 'Q') return npos;
      ++k;
    } else if (c == '[') {
      k = class_end(p, k);
      if (k == npos) return npos;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (--depth == 0) return k;
    }
  }
  return npos;
}

// A flag group such as "(?i)" or "(?s-m)": it changes how the rest of the pattern matches.
bool is_flag_group(std::string_view group) {
  if (group.size() < 4 || group[1] != '?') return false;
  for (size_t k = 2; k + 1 < group.size(); ++k) {
    if (std::strchr("imsU-", group[k]) == nullptr) return false;
  }
  return true;
}

// The minimum count of a repetition "{n}", "{n,}" or "{n,m}" at `open`, with the index of its "}";
// nothing when the braces are not a repetition.
bool repetition(std::string_view p, size_t open, unsigned& minimum, size_t& close) {
  close = p.find('}', open);
  if (close == npos) return false;
  const std::string_view body = p.substr(open + 1, close - open - 1);
  const size_t comma = body.find(',');
  const std::string_view low = body.substr(0, comma);
  const std::string_view high = comma == npos ? std::string_view() : body.substr(comma + 1);
  if (low.empty() || low.size() > 4) return false;
  for (char c : low)
    if (c < '0' || c > '9') return false;
  for (char c : high)
    if (c < '0' || c > '9') return false;
  minimum = 0;
  for (char c : low) minimum = minimum * 10 + static_cast<unsigned>(c - '0');
  return true;
}

// How common a byte is in source code and prose, lower is rarer: the finder jumps between
// occurrences of the literal's rarest byte.
int commonness(unsigned char c) {
  static const char* const kLetters = "etaoinsrhldcumfpgwybvkxjqz";  // most common first
  if (c == ' ' || c == '\n' || c == '\t') return 100;
  if (c >= 'a' && c <= 'z') return 90 - static_cast<int>(std::strchr(kLetters, c) - kLetters);
  if (c >= 'A' && c <= 'Z') return 50 - static_cast<int>(std::strchr(kLetters, c - 'A' + 'a') - kLetters) / 2;
  if (c >= '0' && c <= '9') return 45;
  if (std::strchr("(),;.=\"'_-:/", c) != nullptr && c != 0) return 60;
  if (c < 0x80 && c >= 0x20) return 30;
  return 10;
}

}  // namespace

std::string required_literal(std::string_view p) {
  std::string best;
  std::string run;
  bool last_literal = false;  // the last atom is the last byte of `run`, so a quantifier applies to it
  auto end_run = [&] {
    if (run.size() > best.size()) best = run;
    run.clear();
    last_literal = false;
  };
  size_t i = 0;
  while (i < p.size()) {
    const auto c = static_cast<unsigned char>(p[i]);
    switch (c) {
      case '|': return "";  // alternation at the top: no byte is required by every branch
      case '*':
      case '?':
        if (last_literal) run.pop_back();  // zero copies allowed (a "?" after a quantifier is laziness)
        end_run();
        ++i;
        break;
      case '+':
        end_run();
        ++i;
        break;
      case '{': {
        unsigned minimum = 0;
        size_t close = 0;
        if (!repetition(p, i, minimum, close)) return "";
        if (last_literal && minimum == 0) run.pop_back();
        end_run();
        i = close + 1;
        break;
      }
      case '(': {
        const size_t close = group_end(p, i);
        if (close == npos || is_flag_group(p.substr(i, close - i + 1))) return "";
        end_run();
        i = close + 1;
        break;
      }
      case ')': return "";
      case '[': {
        const size_t close = class_end(p, i);
        if (close == npos) return "";
        end_run();
        i = close + 1;
        break;
      }
      case '\\': {
        if (i + 1 >= p.size()) return "";
        const auto e = static_cast<unsigned char>(p[i + 1]);
        if (e < 0x80 && !is_ascii_alnum(static_cast<char>(e))) {
          run += static_cast<char>(e);  // an escaped punctuation byte stands for itself
          last_literal = true;
          i += 2;
          break;
        }
        end_run();
        if (e == 'p' || e == 'P' || e == 'x') {
          if (i + 2 < p.size() && p[i + 2] == '{') {
            const size_t close = p.find('}', i + 2);
            if (close == npos) return "";
            i = close + 1;
          } else {
            i += e == 'x' ? 4 : 3;
          }
        } else if (std::strchr("dDsSwWbBAzCnrtfva", static_cast<char>(e)) != nullptr) {
          i += 2;
        } else {
          return "";  // quoting, octal and anything else left unread
        }
        break;
      }
      case '.':
      case '^':
      case '$':
        end_run();
        ++i;
        break;
      default:
        if (c >= 0x80) {
          end_run();
          i = utf8::ceil_char_boundary(p, i + 1);
        } else {
          run += static_cast<char>(c);
          last_literal = true;
          ++i;
        }
    }
  }
  end_run();
  return best;
}

namespace {

// The longest run of `literal` without a letter that folds to a byte outside ASCII, in lower case.
std::string ascii_folding_part(std::string_view literal) {
  std::string best, run;
  for (const char c : literal) {
    const char lower = ascii_lower(c);
    if (lower == 'k' || lower == 's') {
      if (run.size() > best.size()) best = run;
      run.clear();
    } else {
      run += lower;
    }
  }
  return run.size() > best.size() ? run : best;
}

bool equal_ignoring_case(const char* text, std::string_view lower) {
  for (size_t k = 0; k < lower.size(); ++k)
    if (ascii_lower(text[k]) != lower[k]) return false;
  return true;
}

}  // namespace

LiteralFinder::LiteralFinder(std::string literal, bool ignore_case)
    : literal_(ignore_case ? ascii_folding_part(literal) : std::move(literal)), ignore_case_(ignore_case) {
  const auto rarer = [&](size_t a, size_t b) {
    return commonness(static_cast<unsigned char>(literal_[a])) < commonness(static_cast<unsigned char>(literal_[b]));
  };
  for (size_t k = 1; k < literal_.size(); ++k)
    if (rarer(k, rare_)) rare_ = k;
  // The second byte differs from the first where the literal allows: two equal bytes at a fixed
  // distance still sift, but two different ones sift better.
  rare2_ = rare_;
  for (size_t k = 0; k < literal_.size(); ++k) {
    if (k == rare_) continue;
    const bool differs = literal_[k] != literal_[rare_];
    const bool best_differs = rare2_ != rare_ && literal_[rare2_] != literal_[rare_];
    if (rare2_ == rare_ || (differs && !best_differs) || (differs == best_differs && rarer(k, rare2_))) rare2_ = k;
  }
}

bool LiteralFinder::matches_at(const char* start) const {
  return ignore_case_ ? equal_ignoring_case(start, literal_)
                      : std::memcmp(start, literal_.data(), literal_.size()) == 0;
}

// Every start where both chosen bytes are in place is checked whole. Sixteen starts are sifted at
// once where the processor has vector registers; without regard to case a letter is compared with
// its case bit set, which folds exactly the two cases of an ASCII letter together.
bool LiteralFinder::found_in(std::string_view text) const {
  const size_t n = literal_.size();
  if (n == 0) return true;
  if (text.size() < n) return false;
  const char* const begin = text.data();
  const size_t starts = text.size() - n + 1;
  const auto fold_of = [&](char c) -> char { return ignore_case_ && ascii_upper(c) != c ? 0x20 : 0; };
  const char b1 = literal_[rare_], b2 = literal_[rare2_];
  const char f1 = fold_of(b1), f2 = fold_of(b2);
  size_t at = 0;
#if defined(__SSE2__)
  const __m128i want1 = _mm_set1_epi8(b1), want2 = _mm_set1_epi8(b2);
  const __m128i fold1 = _mm_set1_epi8(f1), fold2 = _mm_set1_epi8(f2);
  for (; at + 16 <= starts; at += 16) {
    const auto* p1 = reinterpret_cast<const __m128i*>(begin + at + rare_);
    const auto* p2 = reinterpret_cast<const __m128i*>(begin + at + rare2_);
    const __m128i eq1 = _mm_cmpeq_epi8(_mm_or_si128(_mm_loadu_si128(p1), fold1), want1);
    const __m128i eq2 = _mm_cmpeq_epi8(_mm_or_si128(_mm_loadu_si128(p2), fold2), want2);
    for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(eq1, eq2))); mask != 0; mask &= mask - 1) {
      if (matches_at(begin + at + static_cast<size_t>(__builtin_ctz(mask)))) return true;
    }
  }
#endif
  for (; at < starts; ++at) {
    if ((begin[at + rare_] | f1) == b1 && (begin[at + rare2_] | f2) == b2 && matches_at(begin + at)) return true;
  }
  return false;
}

}  // namespace lumadrift::agent::tools
