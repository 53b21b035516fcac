/*
 * Turns lines of gitignore syntax into matchers and asks them about paths. A line is cleaned up by
 * add_line and compiled by GlobPattern::compile into one of three kinds: a plain name, a suffix,
 * or an RE2 expression for the rest. The first two spare the common lines a regular expression. A
 * lookup then goes through the patterns from the last to the first and stops at the first match.
 */
#include "agent-core/src/walker/ignore_rules.h"

#include <fstream>
#include <sstream>

#include <re2/re2.h>

namespace lumadrift::agent::walker {
namespace {

// The backslash counts too, so a name with an escape takes the regular expression path, where the
// escape is resolved.
bool has_meta(std::string_view s) { return s.find_first_of("*?[\\") != std::string_view::npos; }

// The regular expression of a glob; false with `error` set when it cannot be translated.
bool glob_to_regex(std::string_view g, std::string& out, std::string* error) {
  std::string literal;
  // Gathers ordinary characters and quotes them together. It must run before each piece of syntax
  // is appended to `out`, or the literal text would land behind it.
  auto flush = [&] {
    if (!literal.empty()) {
      out += RE2::QuoteMeta(literal);
      literal.clear();
    }
  };
  size_t i = 0;
  if (g.substr(0, 3) == "**/") {
    out += "(?:.*/)?";
    i = 3;
  }
  while (i < g.size()) {
    const char c = g[i];
    if (c == '*') {
      if (i + 1 < g.size() && g[i + 1] == '*') {
        const bool after_sep = i == 0 || g[i - 1] == '/';
        const bool at_end = i + 2 == g.size();
        const bool before_sep = i + 2 < g.size() && g[i + 2] == '/';
        flush();
        if (after_sep && at_end) {
          out += ".*";
          i += 2;
        } else if (after_sep && before_sep) {
          out += "(?:.*/)?";
          i += 3;
        } else {
          // Other runs of stars are plain stars.
          while (i < g.size() && g[i] == '*') ++i;
          out += "[^/]*";
        }
        continue;
      }
      flush();
      out += "[^/]*";
      ++i;
    } else if (c == '?') {
      flush();
      out += "[^/]";
      ++i;
    } else if (c == '[') {
      size_t j = i + 1;
      bool negate = false;
      if (j < g.size() && (g[j] == '!' || g[j] == '^')) {
        negate = true;
        ++j;
      }
      std::string cls;
      bool first = true;
      bool closed = false;
      while (j < g.size()) {
        char d = g[j];
        // A "]" in first place, also right after "!" or "^", is a member of the class: "[]a]"
        // matches "]" or "a".
        if (d == ']' && !first) {
          closed = true;
          break;
        }
        first = false;
        if (d == '\\' && j + 1 < g.size()) {
          d = g[++j];
        }
        if (d == '\\' || d == ']' || d == '[' || d == '^') {
          cls += '\\';
          cls += d;
        } else if (d == '-' && (cls.empty() || j + 1 >= g.size() || g[j + 1] == ']')) {
          // A dash at the start or end of the class stands for itself and is no range.
          cls += "\\-";
        } else {
          cls += d;
        }
        ++j;
      }
      if (!closed) {
        if (error) *error = "unclosed character class; missing ']'";
        return false;
      }
      flush();
      // A negated class gets "/" added, so "[!a]" becomes "[^/a]" and cannot match a separator.
      out += negate ? "[^/" + cls + "]" : "[" + cls + "]";
      i = j + 1;
    } else if (c == '\\') {
      if (i + 1 >= g.size()) {
        if (error) *error = "dangling '\\'";
        return false;
      }
      literal += g[i + 1];
      i += 2;
    } else {
      literal += c;
      ++i;
    }
  }
  flush();
  return true;
}

}  // namespace

// Defined here because the header only declares RE2, and unique_ptr needs the complete type to
// delete it.
GlobPattern::~GlobPattern() = default;

std::unique_ptr<GlobPattern> GlobPattern::compile(std::string_view line, std::string* error) {
  std::unique_ptr<GlobPattern> p(new GlobPattern());
  std::string_view g = line;
  // Only a bare "!" negates; "\!foo" starts with the backslash and matches the name "!foo".
  if (!g.empty() && g.front() == '!') {
    p->negated_ = true;
    g.remove_prefix(1);
  }
  // Must come off before the search for "/" below, or "build/" would count as anchored and no
  // longer match at any depth.
  if (!g.empty() && g.back() == '/' && !(g.size() >= 2 && g[g.size() - 2] == '\\')) {
    p->dir_only_ = true;
    g.remove_suffix(1);
  }
  bool anchored = false;
  if (!g.empty() && g.front() == '/') {
    anchored = true;
    g.remove_prefix(1);
  } else if (g.find('/') != std::string_view::npos) {
    anchored = true;
  }
  // Reached by lines such as "/" or "!", which have nothing left to match.
  if (g.empty()) {
    if (error) *error = "empty pattern";
    return nullptr;
  }
  if (!anchored && !has_meta(g)) {
    p->kind_ = Kind::Name;
    p->literal_ = std::string(g);
    return p;
  }
  // "*.rs" is stored as ".rs". The has_meta test covers only what follows the star and dot, so
  // "*.[ch]" falls through to the regular expression.
  if (!anchored && g.size() > 2 && g[0] == '*' && g[1] == '.' && !has_meta(g.substr(2))) {
    p->kind_ = Kind::Extension;
    p->literal_ = std::string(g.substr(1));
    return p;
  }
  std::string regex;
  if (!glob_to_regex(g, regex, error)) return nullptr;
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);  // names are bytes, as git matches them
  options.set_log_errors(false);
  options.set_dot_nl(true);
  p->regex_ = std::make_unique<RE2>(regex, options);
  // A glob can translate and still be refused by RE2, for example "[z-a]" with its reversed range.
  if (!p->regex_->ok()) {
    if (error) *error = p->regex_->error();
    return nullptr;
  }
  p->kind_ = Kind::Regex;
  // Without an anchor the expression sees just the last part of the path, which is what makes it
  // match at any depth.
  p->on_name_ = !anchored;
  return p;
}

bool GlobPattern::matches(std::string_view relative, std::string_view name, bool is_dir) const {
  if (dir_only_ && !is_dir) return false;
  switch (kind_) {
    case Kind::Name: return name == literal_;
    case Kind::Extension:
      // The size check keeps the subtraction from wrapping on short names. The name ".rs" itself
      // matches "*.rs", as the star may be empty.
      return name.size() >= literal_.size() && name.substr(name.size() - literal_.size()) == literal_;
    case Kind::Regex: return RE2::FullMatch(on_name_ ? name : relative, *regex_);
  }
  return false;
}

size_t IgnoreRules::add_text(std::string_view text) {
  size_t skipped = 0;
  size_t start = 0;
  // "<=" lets a last line without a line feed through; if the text does end with one, the extra
  // empty piece is accepted by add_line as blank.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (!add_line(text.substr(start, end - start))) ++skipped;
    start = end + 1;
  }
  return skipped;
}

bool IgnoreRules::add_line(std::string_view line, std::string* error) {
  // Goes first, since a carriage return at the end would hide the trailing spaces from the loop
  // below.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty() || line.front() == '#') return true;
  // Trailing spaces go unless escaped with a backslash.
  while (!line.empty() && line.back() == ' ') {
    if (line.size() >= 2 && line[line.size() - 2] == '\\') break;
    line.remove_suffix(1);
  }
  if (line.empty()) return true;
  auto pattern = GlobPattern::compile(line, error);
  if (!pattern) return false;
  if (pattern->negated()) ++whitelists_;
  patterns_.push_back(std::move(pattern));
  return true;
}

bool IgnoreRules::add_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  // The number of invalid lines is dropped here: true means the file was read, not that each line
  // compiled.
  add_text(text.str());
  return true;
}

MatchResult IgnoreRules::matched(std::string_view relative, bool is_dir) const {
  if (patterns_.empty()) return MatchResult::None;
  const auto slash = relative.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
  // Going backwards makes the last line win: with "*.log" and then "!keep.log", "keep.log" gives
  // Whitelist and "a.log" gives Ignore.
  for (auto it = patterns_.rbegin(); it != patterns_.rend(); ++it) {
    if ((*it)->matches(relative, name, is_dir)) return (*it)->negated() ? MatchResult::Whitelist : MatchResult::Ignore;
  }
  return MatchResult::None;
}

}  // namespace lumadrift::agent::walker
