#pragma once
// The one failure of the figure pipeline: five kinds, each with a fixed display text, and a detail
// text for parse failures. Thrown by the pipeline's steps and caught by its callers.

#include <exception>
#include <string>
#include <string_view>

namespace lumadrift::agent::svg {

enum class SvgFigureErrorKind { Incomplete, Parse, NoRoot, TooLarge, Empty };

class SvgFigureError : public std::exception {
 public:
  explicit SvgFigureError(SvgFigureErrorKind kind, std::string detail = {});

  SvgFigureErrorKind kind() const noexcept { return kind_; }
  const std::string& detail() const noexcept { return detail_; }
  // "incomplete", "parse", "noRoot", "tooLarge" or "empty": the key the front end switches on.
  std::string_view kind_key() const noexcept;
  // The display text, e.g. "Invalid SVG: unclosed element".
  const std::string& message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  SvgFigureErrorKind kind_;
  std::string detail_;
  std::string message_;
};

}  // namespace lumadrift::agent::svg
