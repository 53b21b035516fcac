/*
 * Loading tries the cached file first, then compiles the sources and maps the freshly written
 * file, and falls back to the heap block when that fails. Both mapping attempts go through
 * adopt_mapping, which compares the file's stamp with one computed from the current sources. The
 * dictionary reads from either the mapping or `heap_`, so that storage has to live as long as the
 * object.
 */
#include "app/src/text/dictionary_file.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform/base/error.h"
#include "platform/base/file_replace.h"
#include "platform/log/logger.h"

namespace lumadrift::app::segmenter {
namespace {

namespace fs = std::filesystem;

std::string read_source(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw Error::format("Failed to read {}", file.string());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw Error::format("Failed to read {}", file.string());
  return text;
}

}  // namespace

LoadedDictionary::~LoadedDictionary() {
  if (mapping_) ::munmap(mapping_, mapping_size_);
}

// Returns false on any failure and leaves the members as they were, so load can call it a second
// time after rewriting the file.
bool LoadedDictionary::adopt_mapping(const fs::path& file, std::string_view stamp) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st {};
  void* map = MAP_FAILED;
  // An empty file is turned away here because mmap rejects a length of zero.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    map = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  // One test covers a failed fstat, an unsuitable file and a failed mmap, since `map` keeps its
  // initial value in the first two cases. The mapping stays valid after the descriptor is closed.
  if (map == MAP_FAILED) return false;
  const size_t size = static_cast<size_t>(st.st_size);
  auto view = WordDictionary::open(std::span<const std::byte>(static_cast<const std::byte*>(map), size));
  if (!view || view->stamp() != stamp) {
    ::munmap(map, size);
    return false;
  }
  // Checking the digest read every page; the segmenter touches only the pages of the characters it
  // meets, so the rest are let go again (they stay in the page cache, shared).
  ::madvise(map, size, MADV_DONTNEED);
  // Ownership passes to the object only now; the destructor unmaps what is recorded here, while
  // the rejected mapping above was already released.
  mapping_ = map;
  mapping_size_ = size;
  dictionary_ = view;
  return true;
}

std::unique_ptr<LoadedDictionary> LoadedDictionary::load(const DictionarySources& sources,
                                                         const std::optional<fs::path>& cache_dir) {
  std::unique_ptr<LoadedDictionary> loaded(new LoadedDictionary);
  std::string words = read_source(sources.word_list);
  std::string model = read_source(sources.model);
  const std::string stamp = source_stamp(words, model);
  const std::optional<fs::path> file =
      cache_dir ? std::optional<fs::path>(*cache_dir / kCompiledFileName) : std::nullopt;
  if (file && loaded->adopt_mapping(*file, stamp)) {
    loaded->origin_ = Origin::Mapped;
    return loaded;
  }

  std::vector<std::byte> block = compile_dictionary(words, model);
  // The source texts are no longer needed once compiled, so their memory is released before the
  // file is written.
  words = {};
  model = {};
  if (file) {
    try {
      std::error_code ec;
      // The error code is ignored because a missing folder makes the write below throw, and the
      // handler then keeps the block in memory.
      fs::create_directories(file->parent_path(), ec);
      replace_file(*file, std::string_view(reinterpret_cast<const char*>(block.data()), block.size()));
      if (loaded->adopt_mapping(*file, stamp)) {
        loaded->origin_ = Origin::Compiled;
        // Compiling sorted and copied the whole word list; give that heap back now it is on disk.
        block = {};
        ::malloc_trim(0);
        return loaded;
      }
      LD_LOG_WARN("🔎 [tokenizer] The compiled dictionary {} could not be mapped; it stays in memory", file->string());
    } catch (const std::exception& e) {
      LD_LOG_WARN("🔎 [tokenizer] Failed to write the compiled dictionary {}: {}; it stays in memory", file->string(),
                  e.what());
    }
  }
  // The block moves into the member before it is opened, so the dictionary refers to bytes this
  // object owns and not to a local.
  loaded->heap_ = std::move(block);
  loaded->dictionary_ = WordDictionary::open(loaded->heap_);
  if (!loaded->dictionary_) throw Error("The compiled dictionary failed its own checks");
  loaded->origin_ = Origin::InMemory;
  return loaded;
}

}  // namespace lumadrift::app::segmenter
