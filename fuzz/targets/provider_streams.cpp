// links: ld_llm ld_http
// Streamed answers of every provider protocol: the first byte picks the protocol, the rest is the
// response body, cut into server-sent events (or lines, for the line-delimited protocol) and read by
// the protocol's own stream reader, as a live stream reads it.
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/sse.h"
#include "platform/llm/wire/stream_mappers.h"

namespace wire = lumadrift::llm::wire;

namespace {

std::unique_ptr<wire::EventMapper> mapper_for(uint8_t pick) {
  switch (pick % 7) {
    case 0: return wire::chat_stream_mapper(wire::ChatVendor::Generic, {});
    case 1: return wire::chat_stream_mapper(wire::ChatVendor::DeepSeek, {});
    case 2: return wire::anthropic_stream_mapper();
    case 3: return wire::cohere_stream_mapper();
    case 4: return wire::gemini_stream_mapper();
    case 5: return wire::ollama_stream_mapper();
    default: return wire::responses_stream_mapper();
  }
}

// Runs the body through the reader; false once the protocol says the answer is complete.
bool feed(wire::EventMapper& mapper, bool line_delimited, std::string_view body,
          std::vector<lumadrift::llm::StreamItem>& items) {
  if (line_delimited) {
    size_t start = 0;
    while (start < body.size()) {
      size_t end = body.find('\n', start);
      if (end == std::string_view::npos) end = body.size();
      std::string_view line = body.substr(start, end - start);
      start = end + 1;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.empty()) continue;  // the reader hands out non-blank lines only
      if (!mapper.on_event("", std::string(line), items)) return false;
    }
    return true;
  }
  lumadrift::http::SseParser parser(lumadrift::http::SseLimits{65536, 65536});
  std::vector<lumadrift::http::SseEvent> events = parser.feed(body);
  for (auto& e : parser.finish()) events.push_back(std::move(e));
  for (const auto& e : events) {
    if (!mapper.on_event(e.event, e.data, items)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t pick = data[0] % 7;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto mapper = mapper_for(pick);
  std::vector<lumadrift::llm::StreamItem> items;
  try {
    const bool more = feed(*mapper, pick == 5, body, items);
    mapper->on_end(!more, items);
  } catch (const std::exception&) {
    // A member of the wrong type or a body over a limit: the live stream ends with an error item.
  }
  return 0;
}
