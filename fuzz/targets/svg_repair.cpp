// links: ld_agent
// SVG figures a reply streams: closing a figure cut off mid-way.
#include <cstdint>
#include <string_view>

#include "agent-core/src/svg_figure/repair.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lumadrift::agent::svg::close_partial_svg(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
