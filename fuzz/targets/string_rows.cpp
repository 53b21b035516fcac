// links: ld_string_rows ld_base
// The answer receiver's reader of long lists of rows, on texts of any shape: each is refused, or read
// into exactly the rows the JSON parse gives.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/shell/bridge/web_extension/testing/string_rows_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!lumadrift::shell::testing::string_rows_disagreement(text).empty()) std::abort();
  return 0;
}
