#include "agent-core/src/bash_ast/shell_words.h"

namespace lumadrift::agent::bash_ast {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_meta(char c) {
  return is_blank(c) || c == ';' || c == '&' || c == '|' || c == '(' || c == ')' || c == '<' || c == '>';
}
bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Skips a "$(...)" or "${...}" body starting after the opening bracket; returns the position after
// the closing one (or the end). Quotes inside are honoured.
size_t skip_nested(std::string_view s, size_t i, char open, char close) {
  int depth = 1;
  while (i < s.size()) {
    char c = s[i];
    if (c == '\\' && i + 1 < s.size()) {
      i += 2;
      continue;
    }
    if (c == '\'') {
      size_t q = s.find('\'', i + 1);
      i = q == std::string_view::npos ? s.size() : q + 1;
      continue;
    }
    if (c == '"') {
      ++i;
      while (i < s.size() && s[i] != '"') i += (s[i] == '\\' && i + 1 < s.size()) ? 2 : 1;
      if (i < s.size()) ++i;
      continue;
    }
    if (c == open) ++depth;
    if (c == close && --depth == 0) return i + 1;
    ++i;
  }
  return i;
}

struct WordReader {
  std::string_view s;
  size_t i;
  std::string value;
  bool readable = true;
  bool at_start = true;  // nothing of the word read yet

  // A leading $HOME / ${HOME} (unquoted or inside double quotes) becomes "~" when a "/" or the end
  // follows; any other parameter makes the word unreadable. Returns the position after it.
  size_t dollar(size_t j, bool in_double) {
    std::string_view rest = s.substr(j);
    auto home_ends = [&](size_t len) {
      size_t k = j + len;
      if (in_double && k < s.size() && s[k] == '"') ++k;  // "$HOME"/x
      return k >= s.size() || s[k] == '/' || (!in_double && is_meta(s[k]));
    };
    if (at_start && rest.starts_with("$HOME") && (rest.size() == 5 || !is_name_char(rest[5])) && home_ends(5)) {
      value += '~';
      at_start = false;
      return j + 5;
    }
    if (at_start && rest.starts_with("${HOME}") && home_ends(7)) {
      value += '~';
      at_start = false;
      return j + 7;
    }
    if (rest.size() < 2) {  // a lone "$" is literal
      value += '$';
      at_start = false;
      return j + 1;
    }
    char n = rest[1];
    readable = false;
    at_start = false;
    if (n == '(') return skip_nested(s, j + 2, '(', ')');
    if (n == '{') return skip_nested(s, j + 2, '{', '}');
    if (n == '\'' && !in_double) {  // $'...': ANSI-C quoting
      size_t k = j + 2;
      while (k < s.size() && s[k] != '\'') k += (s[k] == '\\' && k + 1 < s.size()) ? 2 : 1;
      return k < s.size() ? k + 1 : k;
    }
    if (is_name_char(n) || n == '@' || n == '*' || n == '#' || n == '?' || n == '-' || n == '$' || n == '!') {
      size_t k = j + 1;
      if (is_name_char(n) && !(n >= '0' && n <= '9')) {
        while (k < s.size() && is_name_char(s[k])) ++k;
        return k;
      }
      return j + 2;
    }
    // "$" before anything else is literal.
    readable = true;
    value += '$';
    return j + 1;
  }

  size_t backquote(size_t j) {
    readable = false;
    at_start = false;
    size_t k = j + 1;
    while (k < s.size() && s[k] != '`') k += (s[k] == '\\' && k + 1 < s.size()) ? 2 : 1;
    return k < s.size() ? k + 1 : k;
  }

  // Reads to the end of the word; returns the position after it.
  size_t run() {
    while (i < s.size()) {
      char c = s[i];
      if (is_meta(c)) break;
      if (c == '\\') {
        if (i + 1 >= s.size()) {
          ++i;
          break;
        }
        if (s[i + 1] == '\n') {  // line continuation
          i += 2;
          continue;
        }
        if (at_start && s[i + 1] == '~') value += "./";
        value += s[i + 1];
        at_start = false;
        i += 2;
        continue;
      }
      if (c == '\'') {
        size_t q = s.find('\'', i + 1);
        std::string_view inner = s.substr(i + 1, (q == std::string_view::npos ? s.size() : q) - i - 1);
        if (at_start && inner.starts_with("~")) value += "./";
        value += inner;
        if (q == std::string_view::npos) readable = false;  // bash would wait for more input
        i = q == std::string_view::npos ? s.size() : q + 1;
        at_start = false;
        continue;
      }
      if (c == '"') {
        size_t k = i + 1;
        bool first = true;
        while (k < s.size() && s[k] != '"') {
          char d = s[k];
          if (d == '\\' && k + 1 < s.size()) {
            char e = s[k + 1];
            if (e == '$' || e == '`' || e == '"' || e == '\\') {
              value += e;
              k += 2;
            } else if (e == '\n') {
              k += 2;
            } else {
              value += '\\';
              value += e;
              k += 2;
            }
            at_start = false;
          } else if (d == '$') {
            k = dollar(k, true);
          } else if (d == '`') {
            k = backquote(k);
          } else {
            if (at_start && first && d == '~') value += "./";
            value += d;
            at_start = false;
            ++k;
          }
          first = false;
        }
        if (k >= s.size()) readable = false;
        i = k < s.size() ? k + 1 : k;
        at_start = false;
        continue;
      }
      if (c == '$') {
        if (i + 1 < s.size() && s[i + 1] == '"') {  // $"...": locale translation; the text stays
          ++i;
          continue;
        }
        i = dollar(i, false);
        continue;
      }
      if (c == '`') {
        i = backquote(i);
        continue;
      }
      if (c == '*' || c == '?' || c == '[') {
        readable = false;
      } else if (c == '{' || c == '}') {
        // Brace expansion changes the words; a lone "{" or "}" word is a reserved word, kept as text.
        bool alone = (i == 0 || is_meta(s[i - 1])) && (i + 1 >= s.size() || is_meta(s[i + 1]));
        if (!alone) readable = false;
      } else if (c == '~' && at_start) {
        // "~" and "~/..." stay for the path resolution; "~user" cannot be read.
        if (i + 1 < s.size() && s[i + 1] != '/' && !is_meta(s[i + 1])) readable = false;
      }
      value += c;
      at_start = false;
      ++i;
    }
    return i;
  }
};

}  // namespace

std::vector<ShellToken> tokenize_simple_command(std::string_view s) {
  std::vector<ShellToken> out;
  size_t i = 0;
  bool expect_target = false;
  while (i < s.size()) {
    char c = s[i];
    if (is_blank(c)) {
      ++i;
      continue;
    }
    if (c == '#') break;  // a comment runs to the end of the line, and the caller's text is one line
    if (c == '(' || c == ')') {
      out.push_back(
          {c == '(' ? ShellToken::Kind::OpenParen : ShellToken::Kind::CloseParen, std::string(1, c), std::nullopt, i});
      ++i;
      expect_target = false;
      continue;
    }
    // Redirection operators, with an optional descriptor number in front.
    size_t j = i;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
    bool redirect = j < s.size() && (s[j] == '<' || s[j] == '>');
    if (!redirect && c == '&' && i + 1 < s.size() && s[i + 1] == '>') {
      redirect = true;
      j = i;
    }
    if (redirect) {
      size_t k = j;
      if (s[k] == '&') ++k;
      while (k < s.size() && (s[k] == '<' || s[k] == '>' || s[k] == '&' || s[k] == '|') && k - j < 3) ++k;
      std::string op(s.substr(i, k - i));
      out.push_back({ShellToken::Kind::Redirect, op, std::nullopt, i});
      i = k;
      expect_target = true;
      continue;
    }
    if (c == ';' || c == '&' || c == '|') {  // separators the caller did not cut: skip them
      ++i;
      continue;
    }
    WordReader reader{s, i, {}, true, true};
    size_t end = reader.run();
    if (end == i) {
      ++i;
      continue;
    }
    ShellToken token{ShellToken::Kind::Word, std::string(s.substr(i, end - i)), std::nullopt, i};
    if (reader.readable) token.literal = std::move(reader.value);
    out.push_back(std::move(token));
    (void)expect_target;
    expect_target = false;
    i = end;
  }
  return out;
}

std::optional<std::string> read_static_word(std::string_view word) {
  WordReader reader{word, 0, {}, true, true};
  size_t end = reader.run();
  if (end != word.size() || !reader.readable) return std::nullopt;
  return reader.value;
}

}  // namespace lumadrift::agent::bash_ast
