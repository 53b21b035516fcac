#pragma once
// Files as the sync tests handle them: bytes written and read whole, the content digest that names
// a blob, and a modification time moved into the past (the blob sweeps judge files by their age).

#include <utime.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "app/src/storage/storage.h"

namespace lumadrift::app::testing {

inline std::string digest(std::string_view bytes) {
  return hash_bytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// Creates the parent folders as needed and replaces the file.
inline void write_file(const std::filesystem::path& file, std::string_view bytes) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Sets both times of `file` to `seconds` ago (a negative age lies in the future).
inline void set_age(const std::filesystem::path& file, int64_t seconds) {
  const time_t at = ::time(nullptr) - seconds;
  struct utimbuf times {
    at, at
  };
  ASSERT_EQ(::utime(file.c_str(), &times), 0);
}

}  // namespace lumadrift::app::testing
