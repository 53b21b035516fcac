#include "agent-core/src/files/utf8_stream.h"

#include <algorithm>

#include "agent-core/src/files/tool_fs.h"

namespace lumadrift::agent {

bool Utf8Stream::add(std::string_view piece) {
  if (!ok_) return false;
  if (carry_size_ > 0) {
    const auto lead = static_cast<unsigned char>(carry_[0]);
    const size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    const size_t take = std::min(need - carry_size_, piece.size());
    std::copy_n(piece.data(), take, carry_ + carry_size_);
    carry_size_ += take;
    piece.remove_prefix(take);
    if (carry_size_ < need) return true;
    ok_ = !tools::invalid_utf8_offset(std::string_view(carry_, carry_size_));
    carry_size_ = 0;
    if (!ok_) return false;
  }
  // A lead byte in the last three whose sequence runs past the end is kept for the next piece.
  size_t whole = piece.size();
  for (size_t back = 1; back <= std::min<size_t>(3, piece.size()); ++back) {
    const auto b = static_cast<unsigned char>(piece[piece.size() - back]);
    if ((b & 0xC0) == 0x80) continue;
    const size_t len = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xC2 && b <= 0xDF ? 2 : 1;
    if (len > back) whole = piece.size() - back;
    break;
  }
  ok_ = !tools::invalid_utf8_offset(piece.substr(0, whole));
  carry_size_ = piece.size() - whole;
  std::copy_n(piece.data() + whole, carry_size_, carry_);
  return ok_;
}

}  // namespace lumadrift::agent
