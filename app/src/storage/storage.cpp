/*
 * Turns storage paths and conversation ids into places on disk, and reads, writes and removes what
 * lies there. The attachment calls go through storage_file, which resolves the data folder afresh
 * and validates the storage path before the file is opened or unlinked. Folders named by a
 * conversation id pass accept_conversation_folder_id first, and their removal walks down from a
 * base folder by open descriptors instead of by path text. Nothing is cached between calls and no
 * lock is taken here. Most failures surface as Error; the folder lookups for a conversation return
 * nullopt, and tree removal returns an error code.
 */
#include "app/src/storage/storage.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/blake3.h"
#include "platform/base/error.h"
#include "platform/base/utf8.h"
#include "platform/base/uuid.h"
#include "platform/log/logger.h"
#include "platform/shell/base/path_resolver.h"

namespace lumadrift::app {
namespace fs = std::filesystem;
namespace {

// An empty return means success and `out` then holds a non-empty path; any other return is the
// text of the failure. An unset function is caught before the call, since calling an empty
// std::function throws bad_function_call with a less helpful text.
std::string resolver_error(const std::function<fs::path()>& resolve, fs::path& out) {
  if (!resolve) return "no folder resolver";
  try {
    out = resolve();
    if (out.empty()) return "empty path";
    return {};
  } catch (const std::exception& e) {
    return e.what();
  }
}

fs::path storage_file(const AppDirs& dirs, std::string_view storage_path) {
  return resolve_storage_path(get_attachments_dir(dirs), storage_path);
}

[[noreturn]] void throw_os(int err) { throw Error(std::generic_category().message(err)); }

// Creates the missing folders of `dir` with mode 0700 (private to the user).
void create_private_dirs(const fs::path& dir) {
  // With an error code the probe does not throw, and a folder that cannot be examined counts as
  // missing. The recursion ends at the nearest existing ancestor, or at the empty parent of a
  // relative path.
  std::error_code ec;
  if (dir.empty() || fs::is_directory(dir, ec)) return;
  create_private_dirs(dir.parent_path());
  // EEXIST is accepted because another thread or process may create the same folder between the
  // probe and this call.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) throw_os(errno);
}

// Stored files are private to the user: created 0600, written whole.
void write_file(const fs::path& path, const void* data, size_t size) {
  create_private_dirs(path.parent_path());
  // The mode given to open applies only to a file it creates, so the fchmod that follows narrows a
  // file that already existed with wider rights. O_TRUNC replaces the old content in place.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw_os(errno);
  ::fchmod(fd, 0600);
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    // One write may take fewer bytes than asked, so the loop advances by what was taken; an
    // interrupted call is simply repeated.
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because close may overwrite errno.
      const int err = errno;
      ::close(fd);
      throw_os(err);
    }
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  // Some file systems report a delayed write error only at close, so its result decides success as
  // well.
  if (::close(fd) != 0) throw_os(errno);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The stream classes are not required to set errno, hence the fallback code for a failed open.
  if (!in) throw_os(errno ? errno : ENOENT);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw_os(errno ? errno : EIO);
  return data;
}

// Removes the entry `name` of the open folder `dir`, with everything below it for a folder; a link is
// removed as a link. Returns 0 or the first errno.
int remove_entry_at(int dir, const char* name) {
  struct stat st {};
  // An entry that is already gone counts as removed, here and at the unlinkat calls, so a
  // concurrent removal is no error.
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(dir, name, 0) == 0 || errno == ENOENT ? 0 : errno;
  // The entry could be swapped for a link after fstatat; O_NOFOLLOW makes the open fail then
  // instead of entering the link's target.
  const int fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  // On success the listing owns the descriptor and closedir closes it; only the failure branch has
  // to close it directly.
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    const int err = errno;
    ::close(fd);
    return err;
  }
  // The names are collected before anything is deleted, because what readdir returns for entries
  // removed during the listing is unspecified.
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
      names.emplace_back(entry->d_name);
  }
  int first_error = 0;
  // A child that fails does not stop its siblings, so as much as possible is removed. The first
  // error is kept, as the folder's own removal would then only report that it is not empty.
  for (const auto& child : names) {
    const int err = remove_entry_at(::dirfd(listing), child.c_str());
    if (first_error == 0) first_error = err;
  }
  ::closedir(listing);
  if (::unlinkat(dir, name, AT_REMOVEDIR) != 0 && errno != ENOENT && first_error == 0) first_error = errno;
  return first_error;
}

}  // namespace

// Both functions hold a reference to the resolver, so it must outlive this object and every copy
// of it.
AppDirs AppDirs::from(const shell::PathResolver& resolver) {
  return AppDirs{[&resolver] { return resolver.app_data_dir(); }, [&resolver] { return resolver.app_cache_dir(); }};
}

fs::path get_attachments_dir(const AppDirs& dirs) {
  fs::path data;
  if (std::string err = resolver_error(dirs.data_dir, data); !err.empty()) {
    throw Error::format("Failed to get app data dir: {}", err);
  }
  return data / "attachments";
}

void init_storage_dirs(const AppDirs& dirs) {
  fs::path base = get_attachments_dir(dirs);
  fs::path fetch = base / "fetch";
  fs::path files = base / "files";
  for (const fs::path& dir : {fetch, files}) create_private_dirs(dir);
  LD_LOG_INFO("📁 [storage] Initialized attachment directories:");
  LD_LOG_INFO("   - Fetch: {}", log::quote_for_log(fs::absolute(fetch).string()));
  LD_LOG_INFO("   - Files: {}", log::quote_for_log(fs::absolute(files).string()));
}

bool is_valid_storage_path(std::string_view storage_path) {
  size_t slash = storage_path.find('/');
  if (slash == std::string_view::npos) return false;
  std::string_view folder = storage_path.substr(0, slash);
  std::string_view name = storage_path.substr(slash + 1);
  if (folder != "files" && folder != "fetch") return false;
  if (name.empty() || name == "." || name == "..") return false;
  // A second slash would reach a deeper folder, so "files/a/b.png" is refused. A NUL would end the
  // name early once the path is passed on as a C string.
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

fs::path resolve_storage_path(const fs::path& attachments_dir, std::string_view storage_path) {
  if (!is_valid_storage_path(storage_path)) throw Error::format("Invalid storage path: {}", storage_path);
  fs::path path = attachments_dir / fs::path(std::string(storage_path));
  // A symbolic link in the folder (or the folder itself) must not lead the read out of it.
  std::error_code ec;
  if (fs::exists(fs::symlink_status(path, ec))) {
    const fs::path real = fs::weakly_canonical(path, ec);
    const fs::path base = fs::weakly_canonical(attachments_dir, ec);
    // Compared component by component, not as text: with base /d/attachments, /d/attachments2/x
    // differs at the second name although the strings share a prefix. A path equal to the base is
    // refused too, as nothing is left of it after the match.
    const auto [base_end, real_at] = std::mismatch(base.begin(), base.end(), real.begin(), real.end());
    if (ec || base_end != base.end() || real_at == real.end()) {
      throw Error::format("Invalid storage path: {} leads outside the attachments folder", storage_path);
    }
  }
  return path;
}

void write_binary(const AppDirs& dirs, std::string_view storage_path, std::span<const uint8_t> bytes) {
  fs::path path = storage_file(dirs, storage_path);
  write_file(path, bytes.data(), bytes.size());
  LD_LOG_INFO("💾 [storage] Wrote {} bytes (binary) to {}", bytes.size(), log::quote_for_log(path.string()));
}

void write_content(const AppDirs& dirs, std::string_view storage_path, std::string_view text) {
  fs::path path = storage_file(dirs, storage_path);
  write_file(path, text.data(), text.size());
  LD_LOG_INFO("💾 [storage] Wrote {} bytes to {}", text.size(), log::quote_for_log(path.string()));
}

std::vector<uint8_t> read_binary(const AppDirs& dirs, std::string_view storage_path) {
  std::string data = read_file(storage_file(dirs, storage_path));
  return std::vector<uint8_t>(data.begin(), data.end());
}

std::string read_content(const AppDirs& dirs, std::string_view storage_path) {
  std::string data = read_file(storage_file(dirs, storage_path));
  if (utf8::first_invalid(data) != std::string_view::npos) throw Error("stream did not contain valid UTF-8");
  return data;
}

void delete_file(const AppDirs& dirs, std::string_view storage_path) {
  fs::path path = storage_file(dirs, storage_path);
  std::error_code ec;
  // symlink_status looks at the entry itself, so a link whose target is gone still counts as
  // present and is unlinked.
  if (!fs::exists(fs::symlink_status(path, ec))) return;
  if (::unlink(path.c_str()) != 0) throw_os(errno);
  LD_LOG_INFO("🗑️ [storage] Deleted {}", log::quote_for_log(path.string()));
}

std::string hash_bytes(std::span<const uint8_t> bytes) { return blake3_hex(bytes); }

std::string hash_content(std::string_view text) { return blake3_hex(text); }

// Hash "ab12" with ".png" or "png" gives "files/ab12.png"; an empty extension leaves the dot,
// "files/ab12.".
std::string generate_file_storage_path(std::string_view hash, std::string_view extension) {
  if (!extension.empty() && extension.front() == '.') extension.remove_prefix(1);
  return fmt::format("files/{}.{}", hash, extension);
}

// The returned view points at a string literal, so it stays valid after the call. A type with
// parameters, such as "text/plain; charset=utf-8", matches no entry and gives "bin".
std::string_view get_extension_for_content_type(std::string_view content_type) {
  struct Entry {
    std::string_view type;
    std::string_view extension;
  };
  static constexpr Entry kTable[] = {{"image/png", "png"},    {"image/jpeg", "jpg"},      {"image/gif", "gif"},
                                     {"image/webp", "webp"},  {"application/pdf", "pdf"}, {"text/plain", "txt"},
                                     {"text/markdown", "md"}, {"text/html", "html"},      {"application/json", "json"}};
  for (const auto& e : kTable) {
    if (e.type == content_type) return e.extension;
  }
  return "bin";
}

// A canonical UUID holds only hex digits and hyphens, so an accepted id is always one plain folder
// name and cannot climb out of its parent.
bool accept_conversation_folder_id(std::string_view conversation_id, std::string_view what) {
  if (is_canonical_uuid(conversation_id)) return true;
  LD_LOG_WARN("📁 [storage] {}: refusing conversation id {}", what, log::quote_for_log(conversation_id));
  return false;
}

std::optional<fs::path> file_history_dir(const AppDirs& dirs, std::string_view conversation_id) {
  fs::path data;
  // Checked before the id, so an unresolved data folder returns silently, without the warning for
  // a bad id.
  if (!resolver_error(dirs.data_dir, data).empty()) return std::nullopt;
  if (!accept_conversation_folder_id(conversation_id, "file history")) return std::nullopt;
  return data / "file-history" / std::string(conversation_id);
}

std::optional<fs::path> conversation_scratch_dir(const AppDirs& dirs, std::string_view conversation_id) {
  if (!accept_conversation_folder_id(conversation_id, "scratch folder")) return std::nullopt;
  fs::path cache;
  // Unlike the file history, an unresolved cache folder is no failure: the temporary folder takes
  // its place, and /tmp if that cannot be determined either.
  if (resolver_error(dirs.cache_dir, cache).empty()) return cache / "sandbox-scratch" / std::string(conversation_id);
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  return tmp / "lumadrift-sandbox-scratch" / std::string(conversation_id);
}

std::error_code remove_tree_within(const fs::path& base, const fs::path& target) {
  // Purely textual, without touching the disk. Base /data and target /data/file-history/ID give
  // the parts "file-history" and "ID": the loop below opens the first, and remove_entry_at deletes
  // the second.
  const fs::path relative = target.lexically_normal().lexically_relative(base.lexically_normal());
  std::vector<std::string> parts;
  for (const auto& part : relative) parts.push_back(part.string());
  // "." means the target is the base itself and ".." that it lies outside; both are refused before
  // anything is opened.
  if (parts.empty() || parts.front() == "." || parts.front() == "..")
    return std::make_error_code(std::errc::invalid_argument);
  for (const auto& part : parts) {
    if (part.empty() || part == "." || part == "..") return std::make_error_code(std::errc::invalid_argument);
  }
  int dir = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return errno == ENOENT ? std::error_code() : std::error_code(errno, std::generic_category());
  // Each name is looked up in the folder already held open, so renaming or replacing a folder
  // higher up cannot redirect the walk. Only one descriptor is held between steps.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const int next = ::openat(dir, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int err = errno;
    ::close(dir);
    if (next < 0) return err == ENOENT ? std::error_code() : std::error_code(err, std::generic_category());
    dir = next;
  }
  const int err = remove_entry_at(dir, parts.back().c_str());
  ::close(dir);
  return err == 0 ? std::error_code() : std::error_code(err, std::generic_category());
}

void remove_conversation_dirs(const AppDirs& dirs, std::string_view conversation_id) {
  // Both sit two levels below the data, cache or temporary folder. Backups left behind are swept by
  // age at start-up, so their failure is not worth a line; a scratch folder is not swept.
  if (const auto history = file_history_dir(dirs, conversation_id)) {
    (void)remove_tree_within(history->parent_path().parent_path(), *history);
  }
  if (const auto scratch = conversation_scratch_dir(dirs, conversation_id)) {
    // Going up two parents recovers the base: /cache/sandbox-scratch/ID yields /cache. The middle
    // folder is therefore among those opened without following a link.
    if (const std::error_code ec = remove_tree_within(scratch->parent_path().parent_path(), *scratch)) {
      LD_LOG_WARN("🧹 Could not remove scratch {}: {}", scratch->string(), ec.message());
    }
  }
}

std::optional<std::string> attachment_reference(std::string_view storage_path) {
  while (!storage_path.empty() && storage_path.back() == '/') storage_path.remove_suffix(1);
  size_t slash = storage_path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? storage_path : storage_path.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || !utf8::is_valid(name)) return std::nullopt;
  // The form the read tool resolves: "{kind}://{name}".
  return fmt::format("attachment://{}", name);
}

}  // namespace lumadrift::app
