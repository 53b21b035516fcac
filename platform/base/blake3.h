#pragma once
// BLAKE3 content digests as lower-case hex: the names of stored attachments, pages, skills and blobs.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace lumadrift {

std::string blake3_hex(std::span<const uint8_t> bytes);
std::string blake3_hex(std::string_view bytes);

// Incremental form for content that arrives in pieces (files, streams).
class Blake3Hasher {
 public:
  Blake3Hasher();
  ~Blake3Hasher();
  Blake3Hasher(const Blake3Hasher&) = delete;
  Blake3Hasher& operator=(const Blake3Hasher&) = delete;
  void update(std::span<const uint8_t> bytes);
  void update(std::string_view bytes);
  std::string finalize_hex() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace lumadrift
