#pragma once
// The figure pipeline behind the `prepare_svg_figure` command: model-written SVG text in, a figure
// that is safe to embed and follows the reader's theme out. Size check, optional repair of a
// streaming prefix, parse, root check, token references, sanitising, root finishing, a check that
// something is drawn, the cost of drawing it, and serialisation. Pure: nothing is kept between calls.
//
// Safe to embed means: no script, handler, external reference or url() leaves the pipeline. Kept
// <style> rules still apply to the document they are placed in, so the caller shows the result
// isolated (as an image, or inside a shadow root).

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "agent-core/src/svg_figure/svg_figure_error.h"
#include "agent-core/src/svg_figure/theme.h"

namespace lumadrift::agent::svg {

inline constexpr size_t kMaxSourceBytes = 262144;

struct SvgPrepareOptions {
  bool streaming = false;        // the text may be cut off: close it before parsing
  bool strip_animation = false;  // remove animation instead of keeping it
};

struct PreparedSvg {
  std::string svg;  // one line of SVG text
  double width = 0;
  double height = 0;
  bool animated = false;
  uint32_t removed = 0;
};

// Throws SvgFigureError.
PreparedSvg prepare_svg_figure(std::string_view source, const SvgPalette& palette, const SvgPrepareOptions& options);

// The command's wire forms. The palette is an object with fg, muted, border, surface, accent,
// success, warning, error, optional series and isDark, or an array of those ten values; the options
// an object {streaming?, stripAnimation?} or an array of up to two booleans. Both throw
// lumadrift::Error with "missing field `x`"-style texts naming the argument type.
SvgPalette svg_palette_from_json(const nlohmann::json& value);
SvgPrepareOptions svg_prepare_options_from_json(const nlohmann::json& value);
// {svg, width, height, animated, removed} and {kind, message}, keys in that order (hence ordered_json).
nlohmann::ordered_json prepared_svg_to_json(const PreparedSvg& prepared);
nlohmann::ordered_json svg_figure_error_to_json(const SvgFigureError& error);

}  // namespace lumadrift::agent::svg
