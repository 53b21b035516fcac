#pragma once
// UTF-8 checked piece by piece: a text read in pieces is judged exactly as the whole text would be
// by tools::invalid_utf8_offset, whatever the cuts, holding at most three bytes between pieces.

#include <cstddef>
#include <string_view>

namespace lumadrift::agent {

class Utf8Stream {
 public:
  // The next piece; false once the text so far is known to be invalid.
  bool add(std::string_view piece);
  // Whether the whole text was valid: no invalid sequence and none cut off by the end.
  bool finish() const { return ok_ && carry_size_ == 0; }

 private:
  // The start of a sequence cut by the end of the last piece, checked with the next one.
  char carry_[4] = {};
  size_t carry_size_ = 0;
  bool ok_ = true;
};

}  // namespace lumadrift::agent
