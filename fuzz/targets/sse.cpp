// links: ld_http
// Server-sent events of every streaming provider, fed in two pieces split where the first byte says.
#include <cstdint>
#include <string_view>

#include "platform/base/error.h"

#include "platform/http/sse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  lumadrift::http::SseParser parser(lumadrift::http::SseLimits{4096, 16384});
  try {
    parser.feed(text.substr(0, cut));
    parser.feed(text.substr(cut));
    parser.finish();
  } catch (const lumadrift::Error&) {
    // Over a limit: the stream's own error.
  }
  return 0;
}
