#pragma once
// Skill reconciliation: brings the skill folders on this device, the synced `skills` rows and the
// device-local content hashes into agreement. Built-in and external sources are indexed one way
// (folders over rows); the user source is reconciled three ways (folder hash, row hash, local hash).
// Rows of external sources that are not scanned are removed. Every pass holds RECONCILE_LOCK from
// its scan to its end; waiting callers get it in arrival order and run a full pass of their own.
//
// run_skill_reconcile is the one entry point for the rest of the program (the scan, the two commands
// that write a user skill's files, the sync pass).

#include <optional>
#include <string>
#include <vector>

#include "app/src/db/database.h"
#include "app/src/skills/install.h"
#include "app/src/skills/roots.h"
#include "app/src/skills/scanner.h"
#include "app/src/skills/sync_hooks.h"

namespace lumadrift::shell {
class AppHandle;
}

namespace lumadrift::app {
struct AppState;
}

namespace lumadrift::app::skills {

// Throws the first error that ended the pass; what was written before stays.
ReconcileOutcome reconcile_skills(const Database& db, const SkillRoots& roots, const std::vector<ScanDirectory>& scan,
                                  const std::optional<BlobAccess>& access);

void index_source(const Database& db, const std::string& source, const std::vector<DiscoveredSkill>& found,
                  ReconcileOutcome& out);
void reconcile_user(const Database& db, const SkillRoots& roots, const std::optional<BlobAccess>& access,
                    const std::vector<DiscoveredSkill>& found, ReconcileOutcome& out);

// True unless the setting holds exactly "false" (no value and a read error mean on).
bool source_enabled(const Database& db, std::string_view setting_key);

// builtin, user, then every external source that has a root and is switched on. Creates the user root.
std::vector<ScanDirectory> build_scan_directories(const Database& db, const SkillRoots& roots);

// Roots, scan list, blob access, reconcile; on `needs_unlock` sets the sync latch and emits
// "sync-locked". Throws Error with the failure's top-level text.
ReconcileOutcome run_skill_reconcile(AppState& state, const shell::AppHandle& app);

}  // namespace lumadrift::app::skills
