#pragma once
// Ignore files in gitignore syntax (.gitignore, .ignore, the repository's exclude file, git's
// global excludes) and the override globs of a walk, compiled into matchers.
//
// One IgnoreRules holds the lines of one file, relative to the folder that file governs. A path is
// matched by its text relative to that folder, "/" separated; the last line that matches decides
// (a "!" line re-includes). Lines follow git's rules: "#" comments, blank lines, trailing spaces
// dropped unless escaped, "\" escapes, a trailing "/" matches folders only, a "/" at the start or
// in the middle anchors the line at the folder, otherwise the line matches a name at any depth;
// "*", "?", "[...]" never match "/", "**/" and "/**" and "/**/" span folders. Matching is
// case-sensitive. A line that cannot be compiled is skipped (one bad line never spoils a file).

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace lumadrift::agent::walker {

enum class MatchResult { None, Ignore, Whitelist };

// One compiled glob in gitignore syntax.
class GlobPattern {
 public:
  // Returns nullptr with `error` set when the glob cannot be compiled (an unclosed "[", a
  // trailing "\").
  static std::unique_ptr<GlobPattern> compile(std::string_view line, std::string* error);
  ~GlobPattern();

  bool negated() const { return negated_; }
  bool dir_only() const { return dir_only_; }
  // `relative`: the path below the rules' folder, "/" separated, no leading "./".
  bool matches(std::string_view relative, std::string_view name, bool is_dir) const;

 private:
  GlobPattern() = default;
  enum class Kind { Name, Extension, Regex };
  Kind kind_ = Kind::Regex;
  std::string literal_;  // the name, or the extension with its dot
  bool negated_ = false;
  bool dir_only_ = false;
  bool on_name_ = false;  // a regex over the name alone (no "/" in the line)
  std::unique_ptr<re2::RE2> regex_;
};

class IgnoreRules {
 public:
  IgnoreRules() = default;
  explicit IgnoreRules(std::filesystem::path base) : base_(std::move(base)) {}

  // Adds every line of `text`; returns how many lines were skipped as invalid.
  size_t add_text(std::string_view text);
  // Adds one line; false when it is not a valid glob (`error` tells why).
  bool add_line(std::string_view line, std::string* error = nullptr);
  // Reads a file; false when it cannot be read (nothing added).
  bool add_file(const std::filesystem::path& file);

  bool empty() const { return patterns_.empty(); }
  // Lines with a leading "!", and the others.
  size_t negated_count() const { return whitelists_; }
  size_t plain_count() const { return patterns_.size() - whitelists_; }
  const std::filesystem::path& base() const { return base_; }

  // `relative` as for GlobPattern::matches.
  MatchResult matched(std::string_view relative, bool is_dir) const;

 private:
  std::filesystem::path base_;
  std::vector<std::unique_ptr<GlobPattern>> patterns_;
  size_t whitelists_ = 0;
};

}  // namespace lumadrift::agent::walker
