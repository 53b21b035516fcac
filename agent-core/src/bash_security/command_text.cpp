/*
 * Strips known prefixes from a command text so that the checks see the program behind them: first
 * assignments to listed variables, then wrappers such as timeout and nice. The strip functions
 * return the offset at which the remaining text starts, or nullopt when they do not fully
 * understand the prefix, which then stays. strip_safe_wrappers repeats them until they return
 * nullopt; a success moves forward by at least one byte, so the loops end. The scan reads plain
 * bytes and does not interpret quotes.
 */
#include "agent-core/src/bash_security/command_text.h"
#include "platform/base/utf8.h"

#include <array>
#include <optional>

namespace lumadrift::agent::bash_security {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

size_t skip_blanks(std::string_view s, size_t i) {
  while (i < s.size() && is_blank(s[i])) ++i;
  return i;
}

// The word at i (up to a blank or the end).
std::string_view word_at(std::string_view s, size_t i) {
  size_t e = i;
  while (e < s.size() && !is_blank(s[e])) ++e;
  return s.substr(i, e - i);
}

// For "LANG=C.UTF-8 TZ=UTC ls" the first call returns 13, the offset of "TZ", and the next call
// takes off the second assignment.
std::optional<size_t> strip_assignment(std::string_view s) {
  size_t i = skip_blanks(s, 0);
  size_t n = i;
  if (n >= s.size() || !(is_alpha(s[n]) || s[n] == '_')) return std::nullopt;
  while (n < s.size() && (is_alpha(s[n]) || is_digit(s[n]) || s[n] == '_')) ++n;
  if (n >= s.size() || s[n] != '=') return std::nullopt;
  if (!is_safe_env_var(s.substr(i, n - i))) return std::nullopt;
  size_t v = n + 1, e = v;
  while (e < s.size() &&
         (is_alpha(s[e]) || is_digit(s[e]) || s[e] == '-' || s[e] == '.' || s[e] == '/' || s[e] == ':' || s[e] == '_'))
    ++e;
  // The value must be non-empty and be followed by a blank. In "LANG='C' ls" the quote stops the
  // scan at length zero, so the assignment stays; a "$" in the value stops it in the same way.
  if (e == v || e >= s.size() || !is_blank(s[e])) return std::nullopt;
  return skip_blanks(s, e);
}

// "--" followed by blanks at i: the position after them, else i.
size_t drop_double_dash(std::string_view s, size_t i) {
  // The blank is required, so a long option such as "--x" is not cut in two.
  if (s.substr(i).starts_with("--") && i + 2 < s.size() && is_blank(s[i + 2])) return skip_blanks(s, i + 2);
  return i;
}

std::optional<size_t> strip_nice(std::string_view s, size_t r) {
  std::string_view rest = s.substr(r);
  if (rest.starts_with("-n") && rest.size() > 2 && is_blank(rest[2])) {
    size_t v = skip_blanks(s, r + 2);
    size_t e = v;
    // One minus sign is allowed and a plus sign is not: "-n -5 ls" leaves "ls", while "nice -n +5
    // ls" stays whole.
    if (e < s.size() && s[e] == '-') ++e;
    size_t digits = e;
    while (e < s.size() && is_digit(s[e])) ++e;
    if (e == digits || e >= s.size() || !is_blank(s[e])) return std::nullopt;
    return drop_double_dash(s, skip_blanks(s, e));
  }
  // The short form "-5" is digits up to a blank. "-5x" fails here, and then the word nice is kept
  // as well.
  if (rest.size() > 1 && rest[0] == '-' && is_digit(rest[1])) {
    size_t e = r + 1;
    while (e < s.size() && is_digit(s[e])) ++e;
    if (e >= s.size() || !is_blank(s[e])) return std::nullopt;
    return drop_double_dash(s, skip_blanks(s, e));
  }
  // Options not handled above are left in the text: "nice -x ls" becomes "-x ls".
  return drop_double_dash(s, r);
}

bool is_timeout_value(std::string_view v) {
  if (v.empty()) return false;
  for (char c : v)
    if (!(is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.' || c == '_')) return false;
  return true;
}

std::optional<size_t> strip_timeout(std::string_view s, size_t r) {
  size_t i = r;
  for (;;) {
    std::string_view w = word_at(s, i);
    // A digit starts the duration and ends the options. An empty word also leaves the loop and
    // fails at the digit test below; ".5" is neither and is rejected as an unknown option.
    if (w.empty() || is_digit(w[0])) break;
    if (w == "--") {
      if (i + 2 >= s.size()) return std::nullopt;
      i = skip_blanks(s, i + 2);
      break;
    }
    if (w == "-v" || w == "--verbose" || w == "--foreground" || w == "--preserve-status") {
      if (i + w.size() >= s.size()) return std::nullopt;
      i = skip_blanks(s, i + w.size());
      continue;
    }
    if (w == "-s" || w == "-k" || w == "--signal" || w == "--kill-after") {
      if (i + w.size() >= s.size()) return std::nullopt;
      size_t v = skip_blanks(s, i + w.size());
      std::string_view value = word_at(s, v);
      // The value must be followed by more text, since the duration is still to come.
      if (!is_timeout_value(value) || v + value.size() >= s.size()) return std::nullopt;
      i = skip_blanks(s, v + value.size());
      continue;
    }
    std::string_view attached;
    if (w.starts_with("--signal="))
      attached = w.substr(9);
    else if (w.starts_with("--kill-after="))
      attached = w.substr(13);
    else if (w.starts_with("-s") || w.starts_with("-k"))
      attached = w.substr(2);
    else
      return std::nullopt;
    if (!is_timeout_value(attached) || i + w.size() >= s.size()) return std::nullopt;
    i = skip_blanks(s, i + w.size());
  }
  // Reads digits, an optional fraction and one unit letter, then demands a blank. "1.5m ls"
  // passes; in "5ms ls" the "s" stands where the blank should be, so nothing is stripped.
  size_t e = i;
  while (e < s.size() && is_digit(s[e])) ++e;
  if (e == i) return std::nullopt;
  if (e < s.size() && s[e] == '.') {
    ++e;
    while (e < s.size() && is_digit(s[e])) ++e;
  }
  if (e < s.size() && (s[e] == 'd' || s[e] == 'h' || s[e] == 'm' || s[e] == 's')) ++e;
  if (e >= s.size() || !is_blank(s[e])) return std::nullopt;
  // No "--" is dropped after the duration, so "timeout 5 -- ls" leaves "-- ls".
  return skip_blanks(s, e);
}

std::optional<size_t> strip_stdbuf(std::string_view s, size_t r) {
  size_t i = r;
  bool any = false;
  for (;;) {
    std::string_view w = word_at(s, i);
    // The mode must be attached and consist of digits or "L": "-oL" and "-i0" pass, "-o 0" and
    // "-o1M" do not. The first word that fails ends the options.
    bool valid = w.size() > 2 && w[0] == '-' && (w[1] == 'i' || w[1] == 'o' || w[1] == 'e') && i + w.size() < s.size();
    for (size_t k = 2; valid && k < w.size(); ++k)
      if (!is_digit(w[k]) && w[k] != 'L') valid = false;
    if (!valid) break;
    any = true;
    i = skip_blanks(s, i + w.size());
  }
  // Without at least one accepted option the wrapper stays, so "stdbuf ls" is unchanged.
  if (!any) return std::nullopt;
  return drop_double_dash(s, i);
}

std::optional<size_t> strip_wrapper(std::string_view s) {
  size_t i = skip_blanks(s, 0);
  std::string_view w = word_at(s, i);
  if (i + w.size() >= s.size()) return std::nullopt;  // the word must be followed by a blank
  size_t r = skip_blanks(s, i + w.size());
  if (w == "time" || w == "nohup") return drop_double_dash(s, r);
  if (w == "nice") return strip_nice(s, r);
  if (w == "timeout") return strip_timeout(s, r);
  if (w == "stdbuf") return strip_stdbuf(s, r);
  return std::nullopt;
}

}  // namespace

bool is_safe_env_var(std::string_view name) {
  // The size is part of the type, so adding a name means raising it or the list does not compile.
  // Names are compared whole and with case.
  static constexpr std::array<std::string_view, 32> names = {"GOEXPERIMENT",
                                                             "GOOS",
                                                             "GOARCH",
                                                             "CGO_ENABLED",
                                                             "GO111MODULE",
                                                             "RUST_BACKTRACE",
                                                             "RUST_LOG",
                                                             "NODE_ENV",
                                                             "PYTHONUNBUFFERED",
                                                             "PYTHONDONTWRITEBYTECODE",
                                                             "PYTEST_DISABLE_PLUGIN_AUTOLOAD",
                                                             "PYTEST_DEBUG",
                                                             "LANG",
                                                             "LANGUAGE",
                                                             "LC_ALL",
                                                             "LC_CTYPE",
                                                             "LC_TIME",
                                                             "CHARSET",
                                                             "TERM",
                                                             "COLORTERM",
                                                             "NO_COLOR",
                                                             "FORCE_COLOR",
                                                             "TZ",
                                                             "LS_COLORS",
                                                             "LSCOLORS",
                                                             "GREP_COLOR",
                                                             "GREP_COLORS",
                                                             "GCC_COLORS",
                                                             "TIME_STYLE",
                                                             "BLOCK_SIZE",
                                                             "BLOCKSIZE",
                                                             "CI"};
  for (std::string_view n : names)
    if (n == name) return true;
  return false;
}

std::string_view strip_safe_wrappers(std::string_view command) {
  // Assignments are not looked for again once the wrappers are reached: "nohup LANG=C ls" becomes
  // "LANG=C ls". The result is a view into command and must not outlive it.
  std::string_view s = command;
  while (auto next = strip_assignment(s)) s.remove_prefix(*next);
  while (auto next = strip_wrapper(s)) s.remove_prefix(*next);
  return utf8::trim_white_space(s);
}

std::string truncate_for_log(std::string_view text) {
  // The limit counts bytes, not characters, and the three dots come on top of it, so the result
  // has at most 83 bytes.
  if (text.size() <= 80) return std::string(text);
  return std::string(utf8::byte_prefix(text, 80)) + "...";
}

}  // namespace lumadrift::agent::bash_security
