/*
 * Fixes the display text when the error is built, so that what() can hand out a pointer into the
 * object without allocating.
 */
#include "agent-core/src/svg_figure/svg_figure_error.h"

namespace lumadrift::agent::svg {

SvgFigureError::SvgFigureError(SvgFigureErrorKind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {
  switch (kind_) {
    case SvgFigureErrorKind::Incomplete: message_ = "SVG root tag is incomplete"; break;
    // The constructor's parameter has been moved from by now, so the text must come from detail_.
    case SvgFigureErrorKind::Parse: message_ = "Invalid SVG: " + detail_; break;
    case SvgFigureErrorKind::NoRoot: message_ = "Root element is not <svg>"; break;
    case SvgFigureErrorKind::TooLarge: message_ = "SVG exceeds size limits"; break;
    case SvgFigureErrorKind::Empty: message_ = "SVG has nothing to draw"; break;
  }
}

std::string_view SvgFigureError::kind_key() const noexcept {
  switch (kind_) {
    case SvgFigureErrorKind::Incomplete: return "incomplete";
    case SvgFigureErrorKind::Parse: return "parse";
    case SvgFigureErrorKind::NoRoot: return "noRoot";
    case SvgFigureErrorKind::TooLarge: return "tooLarge";
    case SvgFigureErrorKind::Empty: return "empty";
  }
  // Reached only if kind_ holds a value outside the enumeration.
  return "parse";
}

}  // namespace lumadrift::agent::svg
