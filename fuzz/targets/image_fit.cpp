// links: ld_agent
// An image about to be shown to a model: its format read from the leading bytes, its header's size,
// then the fitting itself. What comes out is within the limits every provider takes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/base/error.h"

#include "agent-core/src/images/image_fit.h"

namespace fit = lumadrift::agent::image_fit;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)fit::detect_format(bytes);
  fit::FittedImage out;
  try {
    out = fit::fit_untrusted_image(bytes);
  } catch (const lumadrift::Error&) {
    return 0;  // refused with the decoder's or the fitting's text
  }
  if (out.bytes.size() > fit::kMaxImageBytes || out.width > fit::kMaxSide || out.height > fit::kMaxSide ||
      out.width == 0 || out.height == 0 || !fit::detect_format(out.bytes)) {
    std::fprintf(stderr, "image fit: %ux%u, %zu bytes of %s\n", out.width, out.height, out.bytes.size(),
                 out.media_type.c_str());
    std::abort();
  }
  return 0;
}
