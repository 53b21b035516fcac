// links: ld_agent
// The XML of Office parts, read as a stream element by element (worksheet rows, document paragraphs).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "agent-core/src/documents/office/office.h"
#include "agent-core/src/documents/office/xml_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (auto path : {std::initializer_list<std::string_view>{"sheetData", "row"},
                    std::initializer_list<std::string_view>{"body", "p"}}) {
    size_t at = 0;
    // Small chunks, so elements and names are cut at every place.
    auto read = [&](char* out, size_t want) {
      const size_t n = std::min({want, size - at, size_t{7}});
      std::memcpy(out, data + at, n);
      at += n;
      return n;
    };
    try {
      lumadrift::agent::office::stream_elements(read, "fuzz: ", path, [](const pugi::xml_node& node) {
        for (auto child : node.children()) (void)child.name();
      });
    } catch (const lumadrift::agent::office::OfficeError&) {
      // Malformed XML is refused by name.
    }
  }
  return 0;
}
