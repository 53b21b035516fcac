// links: ld_base
// JSON from anywhere (providers, MCP servers, synced rows): the reader with its depth limit.
#include <cstdint>
#include <string_view>

#include "platform/base/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  lumadrift::nesting_deeper_than(text);
  if (auto value = lumadrift::try_parse_json(text)) lumadrift::to_compact_json(*value);
  lumadrift::try_parse_json(text, lumadrift::DuplicateKeys::KeepLast);
  return 0;
}
