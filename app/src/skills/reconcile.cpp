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

void reconcile_user(const Database& db, const SkillRoots& roots, const std::optional<BlobAccess>& access,
                    const std::vector<DiscoveredSkill>& found, ReconcileOutcome& out) {
  const auto rows = db::list_skills_with_tombstones(db, "user");
  const auto local = db::get_skill_local_hashes(db);
  std::map<std::string, const DiscoveredSkill*> folders;
  for (const auto& f : found) folders.emplace(f.path, &f);
  std::map<std::string, const Row*> by_path;
  for (const auto& r : rows) {
    auto [it, inserted] = by_path.emplace(r.first.path, &r);
    if (!inserted && replaces(r, *it->second)) it->second = &r;
  }
  const auto local_of = [&](const std::string& id) -> std::optional<std::string> {
    auto it = local.find(id);
    if (it == local.end()) return std::nullopt;
    return it->second;
  };
  // Folders without a row of their own at their path; a renamed folder is claimed by its old row.
  std::set<std::string> claimed;
  const auto orphan_folder_for = [&](const models::Skill& row) -> const DiscoveredSkill* {
    for (const auto& [path, f] : folders)
      if (!by_path.count(path) && !claimed.count(path) && f->name == row.name) return f;
    return nullptr;
  };
  // The folder wins; a failure (such as a front-matter name that another user skill holds) is reported
  // for this skill alone, so one bad folder never stops the others.
  const auto adopt = [&](const models::Skill& row, const DiscoveredSkill& f, bool revive) {
    try {
      adopt_folder(db, row, f, revive, out);
    } catch (const LocalHashNotRecorded&) {
      throw;
    } catch (const std::exception& e) {
      LD_LOG_WARN("⚠️ [skills] Failed to index '{}': {}", f.name, e.what());
    }
  };

  for (const auto& [path, entry] : by_path) {
    const auto& [row, tombstoned] = *entry;
    auto fit = folders.find(path);
    const DiscoveredSkill* f = fit == folders.end() ? nullptr : fit->second;
    const auto L = local_of(row.id);
    const auto& R = row.content_hash;
    if (tombstoned) {
      if (f) {
        if (L && *L == f->content_hash) {
          LD_LOG_INFO("[skills] '{}' was deleted on another device; moving its folder to trash", row.name);
          move_to_trash(roots, f->skill_dir);
          db::clear_skill_local_hash(db, row.id);
          out.changed = true;
        } else {
          adopt(row, *f, true);
        }
      } else if (L) {
        db::clear_skill_local_hash(db, row.id);
      }
      continue;
    }
    if (!f) {
      if (L) {
        if (const DiscoveredSkill* renamed = orphan_folder_for(row)) {
          // The folder was renamed here: the row follows it and keeps its id and assistant links.
          claimed.insert(renamed->path);
          adopt(row, *renamed, false);
          continue;
        }
        LD_LOG_INFO("[skills] Skill folder '{}' was removed here; deleting the skill", row.path);
        db::delete_skill(db, row.id);
        db::clear_skill_local_hash(db, row.id);
        out.changed = true;
      } else {
        materialize_or_defer(db, roots, row, access, out);
      }
      continue;
    }
    const std::string& H = f->content_hash;
    if (R && *R == H) {
      if (row_matches(row, *f)) {
        if (!L || *L != H) record_local_hash(db, row.id, row.name, H);
      } else {
        adopt(row, *f, false);
      }
    } else if (L && *L == H) {
      materialize_or_defer(db, roots, row, access, out);
    } else if (L && (!R || *R != *L)) {
      LD_LOG_WARN("[skills] '{}' changed here and on another device; keeping this device's files", row.name);
      adopt(row, *f, false);
    } else {
      adopt(row, *f, false);
    }
  }

  for (const auto& [path, f] : folders) {
    if (by_path.count(path) || claimed.count(path)) continue;
    const Row* named = nullptr;
    for (const auto& r : rows)
      if (r.first.name == f->name) {
        named = &r;
        break;
      }
    try {
      if (named && named->second) {
        adopt_folder(db, named->first, *f, true, out);
      } else if (named) {
        if (folders.count(named->first.path)) {
          LD_LOG_WARN("⚠️ [skills] Skipping '{}': another skill folder already uses the name '{}'", path, f->name);
          continue;
        }
        adopt_folder(db, named->first, *f, false, out);
      } else {
        auto created = db::create_skill_with_id(db, f->to_create_request(), std::nullopt);
        out.changed = true;
        try {
          record_local_hash(db, created.id, f->name, f->content_hash);
        } catch (const LocalHashNotRecorded&) {
          // Without its local hash the row reads as a skill synced from elsewhere whose files are still
          // to come, so a folder the user removes later would be installed again. It goes back to a
          // tombstone, which the next pass revives under the same id.
          try {
            db::delete_skill(db, created.id);
          } catch (const std::exception& e) {
            LD_LOG_WARN("⚠️ [skills] Failed to take back '{}' after its record failed: {}", f->name, e.what());
          }
          throw;
        }
      }
    } catch (const LocalHashNotRecorded&) {
      throw;
    } catch (const std::exception& e) {
      LD_LOG_WARN("⚠️ [skills] Failed to index '{}': {}", f->name, e.what());
    }
  }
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
