// links: ld_agent
// A tool call's result as an MCP server returns it, rendered into the text the model reads.
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agent-core/src/mcp/result.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const nlohmann::json result = nlohmann::json::parse(text, nullptr, false);
  if (result.is_discarded()) return 0;
  lumadrift::agent::mcp::render_call_tool_result(result);
  return 0;
}
