#pragma once
// A text made of parts of buffers, read in the order they were added. A listing writes each row
// once and puts the rows in order by naming their places in a buffer, without moving their bytes;
// whoever takes the text copies it once, straight to where it goes (a string, or a file's pages).
// Rows written side by side by several threads each land in a buffer of their own, which the text
// then keeps (adopt) and names like its first.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lumadrift {

class TextParts {
 public:
  // Where parts are written before add() names them.
  std::string& buffer() { return buffer_; }
  // The text goes on with buffer()[begin, begin + size); a part that starts where the last one
  // ended extends it.
  void add(size_t begin, size_t size) { add(0, begin, size); }
  // Writes `text` at the buffer's end and adds it.
  void append(std::string_view text);

  // Keeps `written` as a further buffer and returns its number for add(buffer, ...); buffer() is 0.
  size_t adopt(std::string written);
  // Names `text`, which lies elsewhere, as a further buffer for add(buffer, ...) without copying it:
  // its owner keeps it unchanged for as long as this text is read (a piece of a listing handed over
  // at once, whose rows stay where they were written).
  size_t borrow(std::string_view text);
  // The text goes on with [begin, begin + size) of buffer number `buffer`.
  void add(size_t buffer, size_t begin, size_t size);

  // The text's length in bytes.
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_t count() const { return parts_.size(); }
  std::string_view part(size_t i) const {
    const Part& p = parts_[i];
    if (p.buffer >= kBorrowed) return borrowed_[p.buffer - kBorrowed].substr(p.begin, p.size);
    return std::string_view(p.buffer == 0 ? buffer_ : adopted_[p.buffer - 1]).substr(p.begin, p.size);
  }

  void append_to(std::string& out) const;
  std::string joined() const;

 private:
  struct Part {
    size_t buffer, begin, size;
  };
  // Borrowed buffers are numbered from here, adopted ones from 1.
  static constexpr size_t kBorrowed = size_t{1} << (sizeof(size_t) * 8 - 1);
  std::string buffer_;
  std::vector<std::string> adopted_;
  std::vector<std::string_view> borrowed_;
  std::vector<Part> parts_;
  size_t size_ = 0;
};

}  // namespace lumadrift
