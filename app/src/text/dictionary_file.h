#pragma once
// Where the segmenter's compiled dictionary lives while the process runs. The first use compiles the
// word list and the character model (a few hundred milliseconds) into a file in the cache folder;
// later runs map that file read-only, so its pages are shared, clean and dropped by the kernel under
// memory pressure instead of being a hundred megabytes of private heap.
//
// The file is checked before use (its header, the bounds of its tables, a digest of its content, and
// the digest of the sources it was compiled from); one that fails any check, was compiled from other
// sources or cannot be read is compiled again and replaced. Without a usable cache folder the
// compiled block stays in memory.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "app/src/text/word_dictionary.h"

namespace lumadrift::app::segmenter {

struct DictionarySources {
  std::filesystem::path word_list;
  std::filesystem::path model;
};

// The compiled file's name in the cache folder.
inline constexpr const char* kCompiledFileName = "segmenter-words.bin";

class LoadedDictionary {
 public:
  enum class Origin { Mapped, Compiled, InMemory };

  // Throws Error when the sources cannot be read or are malformed.
  static std::unique_ptr<LoadedDictionary> load(const DictionarySources& sources,
                                                const std::optional<std::filesystem::path>& cache_dir);
  ~LoadedDictionary();
  LoadedDictionary(const LoadedDictionary&) = delete;
  LoadedDictionary& operator=(const LoadedDictionary&) = delete;

  const WordDictionary& dictionary() const { return *dictionary_; }
  // Mapped: an existing file was mapped; Compiled: the file was (re)written, then mapped; InMemory:
  // no file could be used.
  Origin origin() const { return origin_; }

 private:
  LoadedDictionary() = default;
  bool adopt_mapping(const std::filesystem::path& file, std::string_view stamp);

  void* mapping_ = nullptr;
  size_t mapping_size_ = 0;
  std::vector<std::byte> heap_;
  std::optional<WordDictionary> dictionary_;
  Origin origin_ = Origin::InMemory;
};

}  // namespace lumadrift::app::segmenter
