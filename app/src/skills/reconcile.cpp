#include "app/src/skills/reconcile.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "app/src/db/settings.h"
#include "app/src/db/skills.h"
#include "app/src/state/app_state.h"
#include "platform/base/error.h"
#include "platform/log/logger.h"
#include "platform/shell/base/app_handle.h"

namespace lumadrift::app::skills {
namespace fs = std::filesystem;

namespace {

// A lock without data that hands itself to waiters in the order they asked.
class FairLock {
 public:
  void lock() {
    std::unique_lock lk(m_);
    const uint64_t ticket = next_++;
    cv_.wait(lk, [&] { return serving_ == ticket; });
  }
  void unlock() {
    std::lock_guard lk(m_);
    ++serving_;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  uint64_t next_ = 0;
  uint64_t serving_ = 0;
};

FairLock& RECONCILE_LOCK() {
  static auto* lock = new FairLock;
  return *lock;
}

using Row = std::pair<models::Skill, bool>;  // row, tombstoned

// Live beats tombstoned; otherwise the later updated_at; on a tie the first stays.
bool replaces(const Row& later, const Row& taken) {
  if (taken.second && !later.second) return true;
  if (!taken.second && later.second) return false;
  return later.first.updated_at > taken.first.updated_at;
}

}  // namespace

void index_source(const Database& db, const std::string& source, const std::vector<DiscoveredSkill>& found,
                  ReconcileOutcome& out) {
  const auto rows = db::list_skills_with_tombstones(db, source);
  std::set<std::string> kept;
  for (const auto& skill : found) {
    auto req = skill.to_create_request();
    const Row* row = nullptr;
    if (skill.id)
      for (const auto& r : rows)
        if (r.first.id == *skill.id) {
          row = &r;
          break;
        }
    if (!row)
      for (const auto& r : rows)
        if (r.first.name == skill.name) {
          row = &r;
          break;
        }
    try {
      if (row) {
        if (!kept.insert(row->first.id).second) {
          // An earlier folder of this source (in name order) already owns the row; rewriting it with
          // this one would make the row flip between the two on every pass.
          LD_LOG_WARN("⚠️ [skills] Skipping '{}': another skill folder already uses the name '{}'", skill.path,
                      skill.name);
          continue;
        }
        if (row->second) {
          db::write_skill(db, row->first.id, req, true);
          out.changed = true;
        } else if (!row_matches(row->first, skill)) {
          req.is_enabled = row->first.is_enabled;  // a skill the user switched off stays off
          db::write_skill(db, row->first.id, req, false);
          out.changed = true;
        }
      } else {
        auto created = db::create_skill_with_id(db, req, skill.id);
        kept.insert(created.id);
        out.changed = true;
      }
    } catch (const std::exception& e) {
      LD_LOG_WARN("⚠️ [skills] Failed to index '{}' ({}): {}", skill.name, source, e.what());
    }
  }
  if (source == "builtin") return;
  for (const auto& [row, tombstoned] : rows) {
    if (tombstoned || kept.count(row.id)) continue;
    LD_LOG_INFO("[skills] Removing stale skill '{}' ({})", row.name, source);
    db::delete_skill(db, row.id);
    out.changed = true;
  }
}

namespace {

// One pass over the user's skills: every row against the folder at its path, then the folders that
// no row holds. Where rows share a path, the one that `replaces` the others stands for it.
class UserReconcile {
 public:
  UserReconcile(const Database& db, const SkillRoots& roots, const std::optional<BlobAccess>& access,
                const std::vector<DiscoveredSkill>& found, ReconcileOutcome& out)
      : db_(db),
        roots_(roots),
        access_(access),
        out_(out),
        rows_(db::list_skills_with_tombstones(db, "user")),
        local_(db::get_skill_local_hashes(db)) {
    for (const auto& f : found) folders_.emplace(f.path, &f);
    for (const auto& r : rows_) {
      auto [it, inserted] = by_path_.emplace(r.first.path, &r);
      if (!inserted && replaces(r, *it->second)) it->second = &r;
    }
  }

  void run() {
    for (const auto& [path, entry] : by_path_) reconcile_row(path, *entry);
    for (const auto& [path, f] : folders_) {
      if (!by_path_.count(path) && !claimed_.count(path)) index_unheld_folder(path, *f);
    }
  }

 private:
  std::optional<std::string> local_of(const std::string& id) const {
    auto it = local_.find(id);
    if (it == local_.end()) return std::nullopt;
    return it->second;
  }

  void reconcile_row(const std::string& path, const Row& entry) {
    const auto& [row, tombstoned] = entry;
    auto fit = folders_.find(path);
    const DiscoveredSkill* f = fit == folders_.end() ? nullptr : fit->second;
    const auto local = local_of(row.id);
    if (tombstoned) {
      tombstoned_row(row, f, local);
    } else if (!f) {
      row_without_folder(row, local);
    } else {
      row_with_folder(row, *f, local);
    }
  }

  // A skill deleted elsewhere: its folder here goes to the trash unless it changed here since.
  void tombstoned_row(const models::Skill& row, const DiscoveredSkill* f, const std::optional<std::string>& local) {
    if (f) {
      if (local && *local == f->content_hash) {
        LD_LOG_INFO("[skills] '{}' was deleted on another device; moving its folder to trash", row.name);
        move_to_trash(roots_, f->skill_dir);
        db::clear_skill_local_hash(db_, row.id);
        out_.changed = true;
      } else {
        adopt(row, *f, true);
      }
    } else if (local) {
      db::clear_skill_local_hash(db_, row.id);
    }
  }

  // A row whose folder is not at its path: renamed or removed here, or still to come from elsewhere.
  void row_without_folder(const models::Skill& row, const std::optional<std::string>& local) {
    if (!local) {
      materialize_or_defer(db_, roots_, row, access_, out_);
      return;
    }
    if (const DiscoveredSkill* renamed = orphan_folder_for(row)) {
      // The folder was renamed here: the row follows it and keeps its id and assistant links.
      claimed_.insert(renamed->path);
      adopt(row, *renamed, false);
      return;
    }
    LD_LOG_INFO("[skills] Skill folder '{}' was removed here; deleting the skill", row.path);
    db::delete_skill(db_, row.id);
    db::clear_skill_local_hash(db_, row.id);
    out_.changed = true;
  }

  // The row's hash (R), the folder's (H) and the one recorded here (L) tell which side changed.
  void row_with_folder(const models::Skill& row, const DiscoveredSkill& f, const std::optional<std::string>& local) {
    const auto& R = row.content_hash;
    const auto& L = local;
    const std::string& H = f.content_hash;
    if (R && *R == H) {
      if (row_matches(row, f)) {
        if (!L || *L != H) record_local_hash(db_, row.id, row.name, H);
      } else {
        adopt(row, f, false);
      }
    } else if (L && *L == H) {
      materialize_or_defer(db_, roots_, row, access_, out_);
    } else if (L && (!R || *R != *L)) {
      LD_LOG_WARN("[skills] '{}' changed here and on another device; keeping this device's files", row.name);
      adopt(row, f, false);
    } else {
      adopt(row, f, false);
    }
  }

  // Folders without a row of their own at their path; a renamed folder is claimed by its old row.
  const DiscoveredSkill* orphan_folder_for(const models::Skill& row) const {
    for (const auto& [path, f] : folders_)
      if (!by_path_.count(path) && !claimed_.count(path) && f->name == row.name) return f;
    return nullptr;
  }

  // The folder wins; a failure (such as a front-matter name that another user skill holds) is reported
  // for this skill alone, so one bad folder never stops the others.
  void adopt(const models::Skill& row, const DiscoveredSkill& f, bool revive) {
    try {
      adopt_folder(db_, row, f, revive, out_);
    } catch (const LocalHashNotRecorded&) {
      throw;
    } catch (const std::exception& e) {
      LD_LOG_WARN("⚠️ [skills] Failed to index '{}': {}", f.name, e.what());
    }
  }

  // A folder no row holds: it revives or takes over the row of its name, or becomes a new skill.
  void index_unheld_folder(const std::string& path, const DiscoveredSkill& f) {
    const Row* named = row_named(f.name);
    try {
      if (named && named->second) {
        adopt_folder(db_, named->first, f, true, out_);
      } else if (named) {
        if (folders_.count(named->first.path)) {
          LD_LOG_WARN("⚠️ [skills] Skipping '{}': another skill folder already uses the name '{}'", path, f.name);
          return;
        }
        adopt_folder(db_, named->first, f, false, out_);
      } else {
        create_from_folder(f);
      }
    } catch (const LocalHashNotRecorded&) {
      throw;
    } catch (const std::exception& e) {
      LD_LOG_WARN("⚠️ [skills] Failed to index '{}': {}", f.name, e.what());
    }
  }

  const Row* row_named(const std::string& name) const {
    for (const auto& r : rows_)
      if (r.first.name == name) return &r;
    return nullptr;
  }

  void create_from_folder(const DiscoveredSkill& f) {
    auto created = db::create_skill_with_id(db_, f.to_create_request(), std::nullopt);
    out_.changed = true;
    try {
      record_local_hash(db_, created.id, f.name, f.content_hash);
    } catch (const LocalHashNotRecorded&) {
      // Without its local hash the row reads as a skill synced from elsewhere whose files are still
      // to come, so a folder the user removes later would be installed again. It goes back to a
      // tombstone, which the next pass revives under the same id.
      try {
        db::delete_skill(db_, created.id);
      } catch (const std::exception& e) {
        LD_LOG_WARN("⚠️ [skills] Failed to take back '{}' after its record failed: {}", f.name, e.what());
      }
      throw;
    }
  }

  const Database& db_;
  const SkillRoots& roots_;
  const std::optional<BlobAccess>& access_;
  ReconcileOutcome& out_;
  const std::vector<Row> rows_;
  const std::unordered_map<std::string, std::string> local_;
  std::map<std::string, const DiscoveredSkill*> folders_;
  std::map<std::string, const Row*> by_path_;
  std::set<std::string> claimed_;
};

}  // namespace

void reconcile_user(const Database& db, const SkillRoots& roots, const std::optional<BlobAccess>& access,
                    const std::vector<DiscoveredSkill>& found, ReconcileOutcome& out) {
  UserReconcile(db, roots, access, found, out).run();
}

ReconcileOutcome reconcile_skills(const Database& db, const SkillRoots& roots, const std::vector<ScanDirectory>& scan,
                                  const std::optional<BlobAccess>& access) {
  std::lock_guard guard(RECONCILE_LOCK());
  ReconcileOutcome out;
  const auto found = SkillScanner(scan).scan_all();
  std::map<std::string, std::vector<DiscoveredSkill>> groups;
  for (const auto& s : found) groups[s.source].push_back(s);
  std::set<std::string> scanned;
  for (const auto& dir : scan) {
    scanned.insert(dir.source);
    std::vector<DiscoveredSkill> group;
    if (auto it = groups.find(dir.source); it != groups.end()) {
      group = std::move(it->second);
      groups.erase(it);
    }
    if (dir.source == "user")
      reconcile_user(db, roots, access, group, out);
    else
      index_source(db, dir.source, group, out);
  }
  for (const auto& row : db::list_skills(db)) {
    if (row.source == "user" || row.source == "builtin" || scanned.count(row.source)) continue;
    db::delete_skill(db, row.id);
    out.changed = true;
  }
  return out;
}

bool source_enabled(const Database& db, std::string_view setting_key) {
  try {
    auto value = db::get_setting(db, std::string(setting_key));
    return !(value && *value == "false");
  } catch (const std::exception&) {
    return true;
  }
}

std::vector<ScanDirectory> build_scan_directories(const Database& db, const SkillRoots& roots) {
  std::error_code ec;
  fs::create_directories(roots.user_root, ec);
  if (ec) LD_LOG_WARN("⚠️ [scan_skills] Failed to create user skills dir: {}", ec.message());
  std::vector<ScanDirectory> list{{roots.builtin_root, "builtin"}, {roots.user_root, "user"}};
  for (const auto& row : EXTERNAL_SKILL_SOURCES) {
    std::optional<fs::path> root;
    for (const auto& [id, path] : roots.external_roots)
      if (id == row.source) {
        root = path;
        break;
      }
    if (!root) continue;
    if (source_enabled(db, row.setting_key)) list.push_back({*root, std::string(row.source)});
  }
  return list;
}

ReconcileOutcome run_skill_reconcile(AppState& state, const shell::AppHandle& app) {
  const SkillRoots roots = SkillRoots::from_paths(app.paths());
  const auto scan = build_scan_directories(*state.db, roots);
  const SkillSyncHooks hooks = skill_sync_hooks();
  std::optional<BlobAccess> access;
  if (hooks.blob_access) {
    try {
      access = hooks.blob_access(state);
    } catch (const std::exception&) {
      access.reset();
    }
  }
  ReconcileOutcome out;
  try {
    out = reconcile_skills(*state.db, roots, scan, access);
  } catch (const Error& e) {
    throw Error(e.message());
  } catch (const std::exception& e) {
    throw Error(e.what());
  }
  if (out.needs_unlock) {
    std::optional<fs::path> data_dir;
    try {
      data_dir = app.paths().app_data_dir();
    } catch (const std::exception&) {
    }
    if (data_dir) {
      if (hooks.enter_needs_unlock) hooks.enter_needs_unlock(*data_dir);
      try {
        app.emit("sync-locked", nullptr);
      } catch (const std::exception& e) {
        LD_LOG_WARN("Failed to emit sync-locked: {}", e.what());
      }
    }
  }
  return out;
}

}  // namespace lumadrift::app::skills
