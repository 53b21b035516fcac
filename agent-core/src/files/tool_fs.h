#pragma once
// The file tools' one way to the disk: the Fs interface and its standard implementation StdFs.
//
// Every operation reports the operating system's failure as an IoError (its errno and text);
// callers turn it into their own model-facing texts. StdFs holds no state: one shared handle per
// tool, usable from any number of threads at once.
//
// StdFs opens, writes and removes only absolute paths with no link, "." or ".." in them: the
// tools pass the form they checked (path_policy::resolve_physical), and a link that appears there
// later makes the operation fail (ELOOP) instead of leading it elsewhere (see link_free.h).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/runtime/cancellation.h"

namespace lumadrift::agent::tools {

// A failed file-system operation: the operating system's error number (0 for the walk's own
// failures) and its text.
class IoError : public Error {
 public:
  IoError(int code, std::string message) : Error(std::move(message)), code_(code) {}
  // From errno: the system's description of `code`.
  static IoError from_errno(int code);
  int code() const noexcept { return code_; }

 private:
  int code_;
};

struct FsMetadata {
  // Absent when the system cannot report it.
  std::optional<std::chrono::system_clock::time_point> modified;
  uint64_t len = 0;
  bool is_dir = false;
  bool is_file = false;
};

struct WalkFilters {
  std::optional<size_t> max_depth;  // the root is depth 0
  std::optional<size_t> limit;      // stop once this many paths are collected
  std::vector<std::string> globs;   // override globs in gitignore syntax; callers pass none or one
  std::vector<std::string> types;   // names of the walker's file-type table
  // A caller that stopped waiting cancels it, and the walk ends at the next folder.
  runtime::CancellationToken cancel;
};

class Fs {
 public:
  virtual ~Fs() = default;
  virtual std::unique_ptr<std::istream> open(const std::filesystem::path& path) const = 0;
  virtual std::string read(const std::filesystem::path& path) const = 0;
  // The file's bytes, or nothing when its size (from metadata) is over `max_len`; fails as read does.
  // StdFs also answers nothing for a file whose read runs past `max_len` (see read_into).
  virtual std::optional<std::string> read_at_most(const std::filesystem::path& path, uint64_t max_len) const;
  // read_at_most into a buffer the caller keeps from file to file (it only grows): the bytes, valid
  // until the buffer's next use, or nothing when the file is over `max_len`, by its size or by what
  // a read finds (a file that grows, or a system file that reports no size and never ends).
  virtual std::optional<std::string_view> read_into(const std::filesystem::path& path, uint64_t max_len,
                                                    std::string& buffer) const;
  // Replaces the file (or creates it) with exactly these bytes.
  virtual void write(const std::filesystem::path& path, std::string_view bytes) const = 0;
  // Adds 0o755 to the current mode.
  virtual void set_executable(const std::filesystem::path& path) const = 0;
  virtual void create_dir_all(const std::filesystem::path& path) const = 0;
  virtual void remove_file(const std::filesystem::path& path) const = 0;
  // Follows symbolic links.
  virtual FsMetadata metadata(const std::filesystem::path& path) const = 0;
  // True exactly when metadata succeeds.
  virtual bool exists(const std::filesystem::path& path) const = 0;
  virtual std::filesystem::path canonicalize(const std::filesystem::path& path) const = 0;
  // The regular files under `root` (see walker/walk.h), each the root joined with its relative
  // part; fails only for a bad glob or type name, with the walker's text.
  virtual std::vector<std::filesystem::path> walk(const std::filesystem::path& root,
                                                  const WalkFilters& filters) const = 0;
  // The same files handed to `visit` as the walk lists them, for a caller that starts on them before
  // the walk ends; `visit` returns false to stop it. Fails as walk does, before visiting anything.
  virtual void walk_each(const std::filesystem::path& root, const WalkFilters& filters,
                         const std::function<bool(std::filesystem::path)>& visit) const;
};

using FsHandle = std::shared_ptr<const Fs>;

// The part of a walked path below the folder it was walked from (the walk joins the folder and the
// relative part, so this is a cut, not a path computation); empty when `path` is not below it.
std::filesystem::path below_folder(const std::filesystem::path& path, const std::filesystem::path& folder);

// The byte offset where `bytes` stop being valid UTF-8, or nothing when all of it is.
std::optional<size_t> invalid_utf8_offset(std::string_view bytes);

class StdFs final : public Fs {
 public:
  static FsHandle shared() { return std::make_shared<StdFs>(); }

  std::unique_ptr<std::istream> open(const std::filesystem::path& path) const override;
  std::string read(const std::filesystem::path& path) const override;
  // read_into a buffer of its own.
  std::optional<std::string> read_at_most(const std::filesystem::path& path, uint64_t max_len) const override;
  // One open and one fstat per file, no allocation once the buffer holds the largest file.
  std::optional<std::string_view> read_into(const std::filesystem::path& path, uint64_t max_len,
                                            std::string& buffer) const override;
  void write(const std::filesystem::path& path, std::string_view bytes) const override;
  void set_executable(const std::filesystem::path& path) const override;
  void create_dir_all(const std::filesystem::path& path) const override;
  void remove_file(const std::filesystem::path& path) const override;
  FsMetadata metadata(const std::filesystem::path& path) const override;
  bool exists(const std::filesystem::path& path) const override;
  std::filesystem::path canonicalize(const std::filesystem::path& path) const override;
  std::vector<std::filesystem::path> walk(const std::filesystem::path& root, const WalkFilters& filters) const override;
  void walk_each(const std::filesystem::path& root, const WalkFilters& filters,
                 const std::function<bool(std::filesystem::path)>& visit) const override;
};

}  // namespace lumadrift::agent::tools
