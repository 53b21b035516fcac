#pragma once
// The acts of skill reconciliation on one user skill: installing a synced skill's files from the
// encrypted blobs (all or nothing: every blob fetched and verified in memory, the folder assembled
// under a hidden ".incoming-" name beside its destination and swapped in by one rename), adopting a
// folder of this device into its row, telling whether a row already describes a folder, and moving
// a folder into the trash instead of deleting it.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "app/src/db/database.h"
#include "app/src/models/skill.h"
#include "app/src/skills/roots.h"
#include "app/src/skills/scanner.h"
#include "app/src/skills/sync_hooks.h"
#include "platform/base/error.h"

namespace lumadrift::app::skills {

struct ReconcileOutcome {
  uint64_t deferred = 0;  // synced user skills whose files were not installed
  bool changed = false;
  bool needs_unlock = false;  // a blob could not be read under the current content key at all
};

enum class Materialized { Installed, Deferred, KeyRejected };

// Blocking. Throws Error for write failures ("unsafe skill file path: {}", "move {} to trash",
// "install skill into {}", ...); a missing or bad blob is Deferred, a foreign one KeyRejected.
Materialized materialize(const SkillRoots& roots, const std::filesystem::path& dest, const models::Skill& row,
                         const BlobAccess& access);

// Installs the row's version or counts it as deferred. Rows whose folder name or manifest cannot be
// trusted (an unsafe name, an entry with an unsafe path or digest, over the folder limits) are
// reported and left alone.
void materialize_or_defer(const Database& db, const SkillRoots& roots, const models::Skill& row,
                          const std::optional<BlobAccess>& access, ReconcileOutcome& out);

// This device's record of a skill's content could not be written. Unlike a row that cannot be
// written (a name another skill holds, reported for that skill alone), it ends the whole run: the
// device-local database is failing for every skill, and a row left without its record reads as a
// synced skill still to be installed, so a folder removed here would come back.
class LocalHashNotRecorded : public Error {
 public:
  LocalHashNotRecorded(const std::string& skill_name, const std::exception& cause);
};

// Writes `folder` into `row` and records its hash for this device. Throws the row write's Error, or
// LocalHashNotRecorded when the row was written and the hash was not.
void adopt_folder(const Database& db, const models::Skill& row, const DiscoveredSkill& folder, bool revive,
                  ReconcileOutcome& out);

// set_skill_local_hash, its failure thrown as LocalHashNotRecorded.
void record_local_hash(const Database& db, const std::string& skill_id, const std::string& skill_name,
                       const std::string& content_hash);

bool row_matches(const models::Skill& row, const DiscoveredSkill& folder);

// Renames the folder into the trash as "{name}-{%Y%m%dT%H%M%S}-{8 hex}"; returns where it went.
std::filesystem::path move_to_trash(const SkillRoots& roots, const std::filesystem::path& folder);

}  // namespace lumadrift::app::skills
