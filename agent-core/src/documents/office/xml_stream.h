#pragma once
// A part's XML read as a stream (module-internal). The text passes through in pieces and only the
// elements the caller names are parsed, each from its own text, so a sheet of a million cells is
// never one tree: memory follows the largest of those elements, not the part.
//
// The whole text is held to what parse_part accepts: a DOCTYPE anywhere is refused, elements may
// nest kMaxXmlDepth deep, and the markup between the named elements is checked by pugixml's rules
// (tag and attribute syntax, matching end tags, one element at least, a leading UTF-8 byte-order
// mark skipped, a NUL byte read as the end of the text). Failures are thrown only once the reader
// has reached the end, so the reader's own failures (size cap, UTF-8) come first, then DOCTYPE,
// then the first structural failure, as with read_entry followed by parse_part.

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

namespace lumadrift::agent::office {

// Up to `size` bytes of the text into `out`; 0 at its end.
using ChunkReader = std::function<size_t(char* out, size_t size)>;

// Hands every element at `path` to `visit` in document order, as the root element of a tree parsed
// from that element's text alone with parse_part's options. `path` holds local names below the
// document's first element: each name but the last picks the first child element of that name, the
// last every child element of that name ({"sheetData", "row"}: the rows of a worksheet). Throws
// OfficeError(error_prefix + description) as described above; elements before a failure may
// already have been visited.
void stream_elements(const ChunkReader& read, std::string_view error_prefix,
                     std::initializer_list<std::string_view> path,
                     const std::function<void(const pugi::xml_node&)>& visit);

struct XmlAttribute {
  std::string name;  // qualified
  std::string value;
};

// The whole part as events, for readers that need every element but no tree: memory follows the
// longest run of text and the nesting, never the number of elements. Text is handed over with
// references resolved and line ends made "\n", as parse_part leaves it in a tree; comments and
// processing instructions are skipped.
class XmlEvents {
 public:
  virtual ~XmlEvents() = default;
  // `empty`: the element is written as one empty-element tag ("<a/>") and gets no end(). A start
  // tag followed by its end tag ("<a></a>") is a start and an end, as any other element.
  virtual void start(std::string_view name, const std::vector<XmlAttribute>& attributes, bool empty) = 0;
  virtual void end(std::string_view name) = 0;
  // Character data or a CDATA section inside an element.
  virtual void text(std::string_view text) = 0;
};

// The same checks and failures as stream_elements; events before a failure may have been handed on.
void stream_events(const ChunkReader& read, std::string_view error_prefix, XmlEvents& events);

}  // namespace lumadrift::agent::office
