#pragma once
// A text made of parts of one buffer, read in the order they were added. A listing writes each row
// once and puts the rows in order by naming their places in the buffer, without moving their bytes;
// whoever takes the text copies it once, straight to where it goes (a string, or a file's pages).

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
  void add(size_t begin, size_t size);
  // Writes `text` at the buffer's end and adds it.
  void append(std::string_view text);

  // The text's length in bytes.
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_t count() const { return parts_.size(); }
  std::string_view part(size_t i) const { return std::string_view(buffer_).substr(parts_[i].begin, parts_[i].size); }

  void append_to(std::string& out) const;
  std::string joined() const;

 private:
  struct Part {
    size_t begin, size;
  };
  std::string buffer_;
  std::vector<Part> parts_;
  size_t size_ = 0;
};

}  // namespace lumadrift
