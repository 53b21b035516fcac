#pragma once
// The file manifest of a skill folder: every regular file of the folder (hidden entries, symbolic
// links and the contents of a few build folders left out) with its BLAKE3 digest, size and owner-execute
// bit, sorted by path byte by byte. The digest of the whole manifest is the skill's content hash, the
// value that tells what changed where between the folder, the synced row and this device. Both limits
// are tested before a file is read, so a manifest never reads more than MAX_SKILL_BYTES of content.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/src/models/skill.h"

namespace lumadrift::app::skills {

inline constexpr size_t MAX_SKILL_FILES = 500;
inline constexpr uint64_t MAX_SKILL_BYTES = 52'428'800;  // 50 MiB

// A whole file's bytes; throws Error with the system's reason. The file layer of build_manifest
// (tests inject faults through it).
using SkillFileReader = std::function<std::string(const std::filesystem::path& file)>;
std::string read_manifest_file(const std::filesystem::path& file);

// Blocking. Throws Error ("skill {} has more than {} files", "skill {} is larger than {} bytes", or an
// unreadable folder or file under "read {}").
std::vector<models::SkillFile> build_manifest(const std::filesystem::path& skill_dir,
                                              const SkillFileReader& read = read_manifest_file);

// Lower-case hex BLAKE3 over, per entry: path, 0x00, hash, executable (0x01/0x00), 0x00.
std::string manifest_hash(const std::vector<models::SkillFile>& manifest);

// One plain folder name: not empty, not starting with ".", no "/" or "\".
bool is_safe_dir_name(std::string_view name);

// A relative path of a manifest entry that stays inside its folder: not empty, not absolute, no "." or
// ".." segment (empty segments are ignored). Applied before a synced file is written.
bool is_safe_relative_path(std::string_view path);

// Well-formed UTF-8.
bool is_utf8(std::string_view text);

// 64 lower-case hexadecimal characters: what a file digest (and so a blob name) looks like.
bool is_content_digest(std::string_view text);

}  // namespace lumadrift::app::skills
