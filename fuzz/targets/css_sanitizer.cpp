// links: ld_agent
// The style sheets and style attributes of SVG figures a model writes: the first byte picks whether
// animations are stripped, the rest is read both as a stylesheet and as a declaration list.
#include <cstdint>
#include <string_view>

#include "agent-core/src/svg_figure/css.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool strip_animation = (data[0] & 1) != 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  namespace svg = lumadrift::agent::svg;
  svg::CssCounts counts;
  svg::sanitize_stylesheet(text, strip_animation, counts);
  svg::sanitize_declarations(text, strip_animation, counts);
  svg::is_safe_value(text);
  return 0;
}
