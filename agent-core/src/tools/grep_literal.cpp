#include "agent-core/src/tools/grep_literal.h"

#include <cstring>

#include "platform/base/ascii.h"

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
          ++i;
          while (i < p.size() && (static_cast<unsigned char>(p[i]) & 0xC0) == 0x80) ++i;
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

// The occurrences of one byte in [from, stop), found in order; each is looked for once however many
// times it is asked for.
class ByteHits {
 public:
  ByteHits(char byte, const char* stop) : byte_(byte), stop_(stop) {}

  // The first occurrence at or after `from`, or nullptr.
  const char* at_or_after(const char* from) {
    if (exhausted_ || (next_ != nullptr && next_ >= from)) return next_;
    next_ = static_cast<const char*>(std::memchr(from, byte_, static_cast<size_t>(stop_ - from)));
    exhausted_ = next_ == nullptr;
    return next_;
  }

 private:
  char byte_;
  const char* stop_;
  const char* next_ = nullptr;
  bool exhausted_ = false;
};

bool equal_ignoring_case(const char* text, std::string_view lower) {
  for (size_t k = 0; k < lower.size(); ++k)
    if (ascii_lower(text[k]) != lower[k]) return false;
  return true;
}

}  // namespace

LiteralFinder::LiteralFinder(std::string literal, bool ignore_case)
    : literal_(ignore_case ? ascii_folding_part(literal) : std::move(literal)), ignore_case_(ignore_case) {
  for (size_t k = 1; k < literal_.size(); ++k) {
    if (commonness(static_cast<unsigned char>(literal_[k])) < commonness(static_cast<unsigned char>(literal_[rare_])))
      rare_ = k;
  }
}

bool LiteralFinder::found_in(std::string_view text) const {
  const size_t n = literal_.size();
  if (n == 0) return true;
  if (text.size() < n) return false;
  if (ignore_case_) return found_ignoring_case(text);
  const char* const begin = text.data();
  const char* const last_start = begin + (text.size() - n);
  const char rare = literal_[rare_];
  const char* from = begin + rare_;  // the rare byte sits rare_ bytes into any occurrence
  const char* const stop = last_start + rare_ + 1;
  while (from < stop) {
    const auto* hit = static_cast<const char*>(std::memchr(from, rare, static_cast<size_t>(stop - from)));
    if (hit == nullptr) return false;
    const char* start = hit - rare_;
    if (std::memcmp(start, literal_.data(), n) == 0) return true;
    from = hit + 1;
  }
  return false;
}

// As found_in, with the rare byte looked for in both cases when it is a letter.
bool LiteralFinder::found_ignoring_case(std::string_view text) const {
  const size_t n = literal_.size();
  const char* const begin = text.data();
  const char rare = literal_[rare_];
  const char* from = begin + rare_;
  const char* const stop = begin + (text.size() - n) + rare_ + 1;
  ByteHits lower(rare, stop);
  ByteHits upper(ascii_upper(rare), stop);
  const bool letter = ascii_upper(rare) != rare;
  while (from < stop) {
    const char* hit = lower.at_or_after(from);
    if (letter) {
      const char* other = upper.at_or_after(from);
      if (hit == nullptr || (other != nullptr && other < hit)) hit = other;
    }
    if (hit == nullptr) return false;
    if (equal_ignoring_case(hit - rare_, literal_)) return true;
    from = hit + 1;
  }
  return false;
}

}  // namespace lumadrift::agent::tools
