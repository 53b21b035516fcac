#include "platform/base/text_parts.h"

namespace lumadrift {

void TextParts::add(size_t begin, size_t size) {
  if (size == 0) return;
  if (!parts_.empty() && parts_.back().begin + parts_.back().size == begin)
    parts_.back().size += size;
  else
    parts_.push_back({begin, size});
  size_ += size;
}

void TextParts::append(std::string_view text) {
  const size_t begin = buffer_.size();
  buffer_ += text;
  add(begin, text.size());
}

void TextParts::append_to(std::string& out) const {
  out.reserve(out.size() + size_);
  for (const Part& p : parts_) out.append(buffer_, p.begin, p.size);
}

std::string TextParts::joined() const {
  std::string out;
  append_to(out);
  return out;
}

}  // namespace lumadrift
