/*
 * Records a text as ranges of numbered buffers and copies the bytes out in order when asked.
 */
#include "platform/base/text_parts.h"

#include <utility>

namespace lumadrift {

void TextParts::add(size_t buffer, size_t begin, size_t size) {
  if (size == 0) return;
  // On an empty text, add(0, 0, 3) then add(0, 3, 2) leaves one part of 5 bytes.
  if (!parts_.empty() && parts_.back().buffer == buffer && parts_.back().begin + parts_.back().size == begin)
    parts_.back().size += size;
  else
    parts_.push_back({buffer, begin, size});
  size_ += size;
}

void TextParts::append(std::string_view text) {
  const size_t begin = buffer_.size();
  buffer_ += text;
  add(begin, text.size());
}

size_t TextParts::adopt(std::string written) {
  adopted_.push_back(std::move(written));
  // Number 0 is buffer_, so the first adopted text gets 1 and part() subtracts one.
  return adopted_.size();
}

size_t TextParts::borrow(std::string_view text) {
  borrowed_.push_back(text);
  return kBorrowed + borrowed_.size() - 1;
}

void TextParts::append_to(std::string& out) const {
  out.reserve(out.size() + size_);
  for (size_t i = 0; i < parts_.size(); ++i) out += part(i);
}

std::string TextParts::joined() const {
  std::string out;
  append_to(out);
  return out;
}

}  // namespace lumadrift
