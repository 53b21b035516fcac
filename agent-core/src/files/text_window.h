#pragma once
// The lines of a text file the read tool shows, read as a stream: a first pass checks the text
// (binary, UTF-8) and counts its lines, a second keeps only the lines of the window asked for, each
// cut to its first 2000 bytes. Memory follows the window, not the file.

#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agent-core/src/files/utf8_stream.h"

namespace lumadrift::agent::tools {

enum class TextCheck { Text, Binary, NotUtf8 };

struct TextShape {
  TextCheck check = TextCheck::Text;
  uint64_t lines = 0;  // a last line without a line feed counts; an empty text has none
};

// The shape of a text given piece by piece. Binary: a NUL byte in the first 8192 bytes.
class TextScan {
 public:
  // False once the verdict is known to be Binary or NotUtf8 (the rest need not be read).
  bool add(std::string_view piece);
  TextShape finish() const;

 private:
  TextShape shape_;
  Utf8Stream utf8_;
  uint64_t seen_ = 0;
  char last_ = '\n';
};

// Reads `in` to its end (or to a verdict).
TextShape text_shape(std::istream& in);

enum class TextEncoding { Utf8, Utf16Le, Utf16Be };

// The file's text as UTF-8, read as it is needed: a file that starts with a UTF-16 byte-order mark
// is decoded from UTF-16 (the mark dropped, a lone surrogate or a last odd byte becoming U+FFFD);
// any other file passes through unchanged. `encoding` says which it was.
std::unique_ptr<std::istream> utf8_text_stream(std::unique_ptr<std::istream> raw, TextEncoding& encoding);

// The first line to show (0-based) for an offset: 1-based from the start, negative from the end.
uint64_t window_start(const std::optional<int64_t>& offset, uint64_t total);

// Lines [start, end) of the text in `in`, numbered from 1 in a column of six ("{:>6}\t{}\n"); a
// line over 2000 bytes is cut at a character boundary and says how long it was.
std::string numbered_lines(std::istream& in, uint64_t start, uint64_t end);

}  // namespace lumadrift::agent::tools
