/*
 * Turns a synced row into a folder on disk and writes a local folder back into its row. For a
 * synced row, materialize_or_defer checks the path and the file list, then materialize decrypts
 * and verifies the blobs, builds a staging folder, trashes whatever occupies the destination and
 * renames the staging folder into place. The content hash is recorded for this device only after
 * that, or after the row write in adopt_folder. Results add up in the caller's ReconcileOutcome.
 * The sync hooks are process-wide state behind one mutex.
 */
#include "app/src/skills/install.h"

#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>

#include "app/src/db/skills.h"
#include "app/src/skills/manifest.h"
#include "platform/base/blake3.h"
#include "platform/base/debug_quote.h"
#include "platform/base/error.h"
#include "platform/base/uuid.h"
#include "platform/log/logger.h"

namespace lumadrift::app::skills {
namespace fs = std::filesystem;

namespace {

// Created on first use and never destroyed, so a thread still running during process exit can lock
// it.
std::mutex& hooks_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
SkillSyncHooks& hooks_slot() {
  static auto* h = new SkillSyncHooks;
  return *h;
}

// Gives 15 characters such as "20240131T235959", which sort by time. gmtime_r fills the local
// `tm`, so concurrent calls share no buffer.
std::string utc_stamp() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%S", &tm);
  return buf;
}

std::string uuid_simple() {
  std::string u = uuid_v7();
  std::erase(u, '-');
  return u;
}

// The most a blob of `size` plaintext bytes can take with its framing; anything larger is not a blob
// of that file.
uint64_t blob_limit(uint64_t size) { return size + size / 256 + 65536; }

// Why a synced manifest cannot be trusted, or nothing.
std::optional<std::string> manifest_problem(const std::vector<models::SkillFile>& manifest) {
  if (manifest.size() > MAX_SKILL_FILES) return fmt::format("more than {} files", MAX_SKILL_FILES);
  uint64_t total = 0;
  std::set<std::string> paths;
  for (const auto& f : manifest) {
    if (!is_safe_relative_path(f.path)) return fmt::format("unsafe file path {}", debug_quote(f.path));
    if (!is_content_digest(f.hash)) return fmt::format("malformed digest for {}", debug_quote(f.path));
    // A path listed twice would have the second content overwrite the first in the staging folder.
    if (!paths.insert(f.path).second) return fmt::format("file {} listed twice", debug_quote(f.path));
    // Testing each size before adding it keeps the sum below twice the limit, so `total` cannot
    // wrap around on a huge claimed size.
    if (f.size > MAX_SKILL_BYTES) return fmt::format("larger than {} bytes", MAX_SKILL_BYTES);
    total += f.size;
    if (total > MAX_SKILL_BYTES) return fmt::format("larger than {} bytes", MAX_SKILL_BYTES);
  }
  return std::nullopt;
}

// Returns nothing for every failure; `too_large` is set only when the size is over the limit and
// is otherwise left alone, so the caller must start it at false.
std::optional<std::string> read_bounded(const fs::path& file, uint64_t limit, bool& too_large) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (ec) return std::nullopt;
  if (size > limit) {
    too_large = true;
    return std::nullopt;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The size is tested again because the file may have grown since file_size was asked.
  if (in.bad() || data.size() > limit) return std::nullopt;
  return data;
}

}  // namespace

void set_skill_sync_hooks(SkillSyncHooks hooks) {
  std::lock_guard lock(hooks_mutex());
  hooks_slot() = std::move(hooks);
}

// Returns a copy, so the caller runs the hooks without holding the lock and a later
// set_skill_sync_hooks does not affect it.
SkillSyncHooks skill_sync_hooks() {
  std::lock_guard lock(hooks_mutex());
  return hooks_slot();
}

// Works by rename alone, so the trash has to be on the same file system as the folder; a failed
// rename throws and leaves the folder where it was.
fs::path move_to_trash(const SkillRoots& roots, const fs::path& folder) {
  fs::create_directories(roots.trash_root);
  std::string name = folder.filename().native();
  // A path ending in "/" has an empty filename.
  if (name.empty() || !is_utf8(name)) name = "skill";
  const std::string suffix = uuid_simple();
  // The tail of a version 7 UUID is random while its head is a timestamp, so the last 8 digits
  // tell apart two moves made in the same second.
  fs::path target = roots.trash_root / fmt::format("{}-{}-{}", name, utc_stamp(), suffix.substr(suffix.size() - 8));
  std::error_code ec;
  fs::rename(folder, target, ec);
  if (ec) throw Error(ec.message()).context(fmt::format("move {} to trash", folder.string()));
  return target;
}

// Nothing is written until every blob has been read, decrypted and checked, so a Deferred or
// KeyRejected return leaves `dest` as it was. The first blob that fails decides the result.
Materialized materialize(const SkillRoots& roots, const fs::path& dest, const models::Skill& row,
                         const BlobAccess& access) {
  std::vector<std::pair<const models::SkillFile*, std::string>> files;
  for (const auto& entry : row.files_manifest) {
    bool too_large = false;
    // Blobs are named by the digest of their plaintext, so the manifest entry alone gives the file
    // to read.
    auto bytes = read_bounded(access.sync_folder / "blobs" / entry.hash, blob_limit(entry.size), too_large);
    if (too_large) {
      LD_LOG_WARN("Skill blob {} is larger than its file allows", entry.hash);
      return Materialized::Deferred;
    }
    if (!bytes) return Materialized::Deferred;
    std::string plain;
    try {
      // Only BlobCorrupt counts as a rejected key; any other exception defers the skill, to be
      // tried again.
      plain = access.decrypt(entry.hash, *bytes);
    } catch (const BlobCorrupt&) {
      return Materialized::KeyRejected;
    } catch (const std::exception& e) {
      LD_LOG_WARN("Skill blob {} failed to decrypt: {}", entry.hash, e.what());
      return Materialized::Deferred;
    }
    // The digest is taken after decryption, so a blob that decrypts well but sits under another
    // file's name is not installed.
    if (blake3_hex(std::string_view(plain)) != entry.hash) {
      LD_LOG_WARN("Skill blob {} does not match its digest", entry.hash);
      return Materialized::Deferred;
    }
    // Keeps a pointer into row.files_manifest, which stays valid because `row` is not changed
    // during the call.
    files.emplace_back(&entry, std::move(plain));
  }

  if (!dest.has_parent_path()) throw Error("skill dir has no parent");
  const fs::path parent = dest.parent_path();
  fs::create_directories(parent);
  // A sibling of `dest` keeps the final rename within one folder, and the UUID keeps two runs from
  // sharing a staging folder.
  const fs::path staging = parent / (".incoming-" + uuid_v7());
  try {
    for (const auto& [entry, content] : files) {
      // Checked here as well because materialize can be called without manifest_problem; the throw
      // passes through the clean-up below.
      if (!is_safe_relative_path(entry->path))
        throw Error::format("unsafe skill file path: {}", debug_quote(entry->path));
      // Normalizing drops empty segments: "a//b" becomes "a/b".
      const fs::path target = staging / fs::path(entry->path).lexically_normal();
      fs::create_directories(target.parent_path());
      {
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        if (!out) throw Error::format("write {}: {}", target.string(), std::generic_category().message(errno));
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        if (!out) throw Error::format("write {}: {}", target.string(), std::generic_category().message(errno));
      }
      if (entry->executable) fs::permissions(target, fs::perms(0755), fs::perm_options::replace);
    }
    // With no entries the loop has created no folder, and the rename would have no source.
    if (files.empty()) fs::create_directories(staging);
  } catch (...) {
    std::error_code ec;
    fs::remove_all(staging, ec);  // a failed clean-up leaves a hidden folder nothing reads
    throw;
  }
  std::error_code ec;
  struct stat st {};
  // stat follows links and fails on a dangling one, so the link itself is tested too. Whatever is
  // there must go first, since a rename cannot replace a folder that has content.
  if (::stat(dest.c_str(), &st) == 0 || fs::is_symlink(fs::symlink_status(dest, ec))) move_to_trash(roots, dest);
  fs::rename(staging, dest, ec);
  if (ec) throw Error(ec.message()).context(fmt::format("install skill into {}", dest.string()));
  return Materialized::Installed;
}

void materialize_or_defer(const Database& db, const SkillRoots& roots, const models::Skill& row,
                          const std::optional<BlobAccess>& access, ReconcileOutcome& out) {
  // Without blob access, a content hash or a file list there is nothing to install yet, so the row
  // counts as deferred. The unusable rows below are only logged, not counted.
  if (!access || !row.content_hash || row.files_manifest.empty()) {
    ++out.deferred;
    return;
  }
  const auto dest = roots.skill_dir("user", row.path);
  if (!dest) {
    LD_LOG_WARN("⚠️ [skills] '{}' has an unusable path {}", row.name, debug_quote(row.path));
    return;
  }
  // A synced row is outside input: its manifest names files to write and blobs to read.
  if (auto problem = manifest_problem(row.files_manifest)) {
    LD_LOG_WARN("⚠️ [skills] '{}' has an unusable file list: {}", row.name, *problem);
    return;
  }
  switch (materialize(roots, *dest, row, *access)) {
    case Materialized::Installed:
      LD_LOG_INFO("[skills] Fetched '{}' from sync", row.name);
      // Set before the hash is recorded, so the caller still sees the change if record_local_hash
      // throws.
      out.changed = true;
      record_local_hash(db, row.id, row.name, *row.content_hash);
      break;
    case Materialized::Deferred: ++out.deferred; break;
    case Materialized::KeyRejected:
      ++out.deferred;
      out.needs_unlock = true;
      break;
  }
}

LocalHashNotRecorded::LocalHashNotRecorded(const std::string& skill_name, const std::exception& cause)
    : Error(fmt::format("Failed to record skill '{}' on this device: {}", skill_name, cause.what())) {}

void record_local_hash(const Database& db, const std::string& skill_id, const std::string& skill_name,
                       const std::string& content_hash) {
  try {
    db::set_skill_local_hash(db, skill_id, content_hash);
  } catch (const std::exception& e) {
    throw LocalHashNotRecorded(skill_name, e);
  }
}

void adopt_folder(const Database& db, const models::Skill& row, const DiscoveredSkill& folder, bool revive,
                  ReconcileOutcome& out) {
  auto req = folder.to_create_request();
  // A revived skill comes back enabled; otherwise the row keeps its own setting.
  req.is_enabled = revive || row.is_enabled;
  db::write_skill(db, row.id, req, revive);
  out.changed = true;  // the row is written whether or not its record below is
  record_local_hash(db, row.id, folder.name, folder.content_hash);
}

// A row without a content hash or cached instructions never matches; those tests also guard the
// dereferences that follow them.
bool row_matches(const models::Skill& row, const DiscoveredSkill& folder) {
  return row.content_hash && *row.content_hash == folder.content_hash && row.path == folder.path &&
         row.name == folder.name && row.description == folder.description && row.icon == folder.icon &&
         row.required_tool_ids == folder.required_tools &&
         row.allow_model_invocation == folder.allow_model_invocation &&
         row.allow_user_invocation == folder.allow_user_invocation && row.cached_instructions &&
         *row.cached_instructions == folder.instructions;
}

}  // namespace lumadrift::app::skills
