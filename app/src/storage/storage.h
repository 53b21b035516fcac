#pragma once
// Where the core keeps files on disk, and the few file operations every writer of stored files
// shares. Stored attachments, generated images and fetched pages live below one attachments folder
// (data folder / "attachments") and are named by the BLAKE3 digest of their content, so equal content
// is stored once. A storage path is relative to that folder: "files/<hash>.<ext>" or
// "fetch/<hash>.<ext>".
//
// Storage paths and conversation ids come from rows that sync may have written, so they are checked
// before they touch a path: a storage path must be "files/<name>" or "fetch/<name>" with one plain
// name, and a conversation id that names a folder must be a canonical UUID.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace lumadrift::shell {
class PathResolver;
}

namespace lumadrift::app {

// The per-user folders, resolved afresh on each call. A resolver throws (any exception) when it
// cannot name its folder; the message becomes the "{}" of the callers' error texts.
struct AppDirs {
  std::function<std::filesystem::path()> data_dir;
  std::function<std::filesystem::path()> cache_dir;

  static AppDirs from(const shell::PathResolver& resolver);
};

// data folder / "attachments"; Error "Failed to get app data dir: {}". Creates nothing.
std::filesystem::path get_attachments_dir(const AppDirs& dirs);
// Creates "fetch" and then "files" below the attachments folder and logs them.
void init_storage_dirs(const AppDirs& dirs);

// The absolute path of a storage path below `attachments_dir`; Error "Invalid storage path: {}" for
// anything but "files/<name>" or "fetch/<name>".
std::filesystem::path resolve_storage_path(const std::filesystem::path& attachments_dir, std::string_view storage_path);
bool is_valid_storage_path(std::string_view storage_path);

void write_binary(const AppDirs& dirs, std::string_view storage_path, std::span<const uint8_t> bytes);
void write_content(const AppDirs& dirs, std::string_view storage_path, std::string_view text);
std::vector<uint8_t> read_binary(const AppDirs& dirs, std::string_view storage_path);
// Fails when the file is not valid UTF-8.
std::string read_content(const AppDirs& dirs, std::string_view storage_path);
// Removes the file if one exists; a missing file is success (and not logged).
void delete_file(const AppDirs& dirs, std::string_view storage_path);

// BLAKE3 of the exact bytes, 64 lower-case hex characters.
std::string hash_bytes(std::span<const uint8_t> bytes);
std::string hash_content(std::string_view text);
// "files/{hash}.{ext}" (one leading "." of the extension dropped).
std::string generate_file_storage_path(std::string_view hash, std::string_view extension);
// "image/png" -> "png", ...; exact match only, anything else "bin".
std::string_view get_extension_for_content_type(std::string_view content_type);

// data folder / "file-history" / conversation id; nullopt when the data folder cannot be resolved or
// the id is not a canonical UUID (the latter is logged).
std::optional<std::filesystem::path> file_history_dir(const AppDirs& dirs, std::string_view conversation_id);
// cache folder / "sandbox-scratch" / id, or temp / "lumadrift-sandbox-scratch" / id without a cache
// folder; nullopt (logged) when the id is not a canonical UUID. Creates nothing.
std::optional<std::filesystem::path> conversation_scratch_dir(const AppDirs& dirs, std::string_view conversation_id);

// Removes `target` and everything below it without following a symbolic link: `target` must lie
// below `base` (the data or cache folder), every folder between them is opened without following a
// link (a link there stops the removal), and a link met at or below `target` is removed itself,
// never its target. A missing `target` is success; otherwise the first error is returned.
std::error_code remove_tree_within(const std::filesystem::path& base, const std::filesystem::path& target);

// Removes the conversation's file history and scratch folders (see file_history_dir and
// conversation_scratch_dir) with remove_tree_within; failures are logged.
void remove_conversation_dirs(const AppDirs& dirs, std::string_view conversation_id);

// "attachment://" + the storage path's last component; nullopt for a path without one.
std::optional<std::string> attachment_reference(std::string_view storage_path);

// The conversation-id check every per-conversation folder uses: true for a canonical UUID; otherwise
// logs "{what}: refusing conversation id {id}" at warn and returns false.
bool accept_conversation_folder_id(std::string_view conversation_id, std::string_view what);

}  // namespace lumadrift::app
