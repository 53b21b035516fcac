// links: ld_agent
// Fetched web pages: the HTML parser and the conversion to Markdown the model reads.
#include <cstdint>
#include <string_view>

#include "platform/base/error.h"

#include "agent-core/src/web_fetch/html_to_markdown.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view html(reinterpret_cast<const char*>(data), size);
  try {
    lumadrift::agent::web::html_to_markdown(html, {"https://example.test/dir/page"});
  } catch (const lumadrift::Error&) {
    // A page past the conversion's bounds is refused by name.
  }
  return 0;
}
