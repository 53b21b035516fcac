#include "agent-core/src/files/utf8_stream.h"

#include <algorithm>

#include "agent-core/src/files/tool_fs.h"
#include "platform/base/utf8.h"

namespace lumadrift::agent {

bool Utf8Stream::add(std::string_view piece) {
  if (!ok_) return false;
  // The kept start of a sequence takes bytes until it is whole, or plainly broken.
  while (carry_size_ > 0 && !piece.empty()) {
    carry_[carry_size_++] = piece.front();
    piece.remove_prefix(1);
    const std::string_view kept(carry_, carry_size_);
    if (utf8::incomplete_tail(kept) == carry_size_) continue;
    ok_ = utf8::sequence_length(kept) == carry_size_;
    carry_size_ = 0;
    if (!ok_) return false;
  }
  if (carry_size_ > 0) return true;
  // A sequence the piece ends inside of is kept for the next piece.
  const size_t whole = piece.size() - utf8::incomplete_tail(piece);
  ok_ = !tools::invalid_utf8_offset(piece.substr(0, whole));
  carry_size_ = piece.size() - whole;
  std::copy_n(piece.data() + whole, carry_size_, carry_);
  return ok_;
}

}  // namespace lumadrift::agent
