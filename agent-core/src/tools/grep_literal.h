#pragma once
// A literal prefilter for the grep tool: most files of a folder search hold no match, and finding a
// literal every match must contain is much cheaper than running the regular-expression engine.
//
// `required_literal` reads an RE2 pattern (case-sensitive, no flags) and returns a run of bytes that
// every match contains, or "" when it cannot tell. It errs towards "": anything it does not fully
// understand (top-level alternation, flag groups, escapes of classes, non-ASCII text) ends a run or
// gives up, so a literal it returns is always required. `LiteralFinder` then looks for that run by
// sifting the text for its two rarest bytes at their distance.
//
// Without regard to case the same literal is required up to case folding. An ASCII letter folds to
// its other case only, except that "k" also matches the Kelvin sign (U+212A) and "s" the long s
// (U+017F), so the finder looks for the longest part of the literal without those two letters, in
// either case.

#include <cstddef>
#include <string>
#include <string_view>

namespace lumadrift::agent::tools {

std::string required_literal(std::string_view pattern);

class LiteralFinder {
 public:
  explicit LiteralFinder(std::string literal, bool ignore_case = false);

  // Whether `text` contains the literal (always true for an empty literal).
  bool found_in(std::string_view text) const;
  bool empty() const { return literal_.empty(); }

 private:
  bool matches_at(const char* start) const;

  std::string literal_;  // lower case when case is ignored
  bool ignore_case_ = false;
  size_t rare_ = 0;   // index in literal_ of the rarest byte
  size_t rare2_ = 0;  // and of the next rarest (rare_ for a single byte)
};

}  // namespace lumadrift::agent::tools
