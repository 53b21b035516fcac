#pragma once
// A regular expression of the program's own (never one from outside), compiled once with PCRE2 in
// UTF mode with Unicode classes ("\s", "\d", "\b" are Unicode-aware). "$" without (?m) means the very
// end of the text.
#include <memory>
#include <string>
#include <string_view>

namespace lumadrift::app {

class FixedPattern {
 public:
  explicit FixedPattern(const char* pattern);
  ~FixedPattern();
  FixedPattern(const FixedPattern&) = delete;
  FixedPattern& operator=(const FixedPattern&) = delete;

  // Every match replaced by `replacement`, in which "$1" stands for group 1. `subject` must be valid
  // UTF-8; on any failure the subject comes back unchanged.
  std::string replace_all(std::string_view subject, const char* replacement) const;

 private:
  struct Code;
  std::unique_ptr<Code> code_;
};

}  // namespace lumadrift::app
