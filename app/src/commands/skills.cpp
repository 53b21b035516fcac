// The skill commands of the skills screen: rows (list, read, create, update, delete, enable), sources
// (list, switch, rescan), folders (open) and the SKILL.md text (read, save, create a user skill).
// Only the rescan and the two commands that write a user skill's files reconcile.

#include <gio/gio.h>

#include <fstream>
#include <iterator>

#include "app/src/commands/handlers.h"
#include "app/src/db/settings.h"
#include "app/src/db/skills.h"
#include "app/src/models/json_value.h"
#include "app/src/models/skill.h"
#include "app/src/skills/install.h"
#include "app/src/skills/manifest.h"
#include "app/src/skills/reconcile.h"
#include "app/src/skills/roots.h"
#include "app/src/skills/scanner.h"
#include "app/src/state/app_state.h"
#include "platform/base/debug_quote.h"
#include "platform/base/file_replace.h"
#include "platform/base/utf8.h"
#include "platform/log/logger.h"

namespace lumadrift::app::handlers {
namespace {

namespace fs = std::filesystem;
using skills::SkillRoots;

// Turns a row or a list of rows into the JSON that the page receives.
template <typename T>
json out(const T& value) {
  return models::to_json_value(value);
}

// Shares its name with the db namespace without a clash: in db::get_skill(db(call), id) the name
// before :: is looked up among namespaces and types only, so the function is not considered there.
const Database& db(CommandCall& call) { return *call.state().db; }
SkillRoots roots_of(CommandCall& call) { return SkillRoots::from_paths(call.app().paths()); }

// The desktop's opener for a folder; returns without waiting for the application it starts.
void open_folder(const fs::path& dir, std::string_view failure) {
  // GIO hands out owned objects: the file is released once the URI is taken, and the URI once the
  // launch has returned. The error text is copied into a std::string before the GError is freed,
  // because the throw comes after that.
  GFile* file = g_file_new_for_path(dir.c_str());
  gchar* uri = g_file_get_uri(file);
  g_object_unref(file);
  GError* error = nullptr;
  const gboolean ok = g_app_info_launch_default_for_uri(uri, nullptr, &error);
  g_free(uri);
  if (!ok) {
    std::string message = error && error->message ? error->message : "no default application";
    if (error) g_error_free(error);
    // The failure text is a format string with one {} for the reason. It is known only at run
    // time, hence fmt::runtime; read_text below uses the same scheme.
    throw Error(fmt::format(fmt::runtime(failure), message));
  }
}

// For commands that need an existing skill: a missing or deleted one ends the command here, so
// callers can use the row without a check.
models::Skill live_skill(CommandCall& call, const std::string& id) {
  auto skill = db::get_skill(db(call), id);
  if (!skill) throw Error("Skill not found");
  return *skill;
}

// The SKILL.md of a live skill on this device.
fs::path local_skill_md(const models::Skill& skill, const SkillRoots& roots) {
  // A row can exist without its files, so an empty result is an expected case with a message of
  // its own.
  auto md = roots.local_skill_md(skill.source, skill.path);
  if (!md) throw Error("This skill's files are not on this device yet");
  return *md;
}

std::string read_text(const fs::path& file, std::string_view failure) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (ec) throw Error(fmt::format(fmt::runtime(failure), ec.message()));
  // The size is checked before anything is read, so an oversized file is never loaded into memory.
  // A file of exactly MAX_SKILL_BYTES still passes.
  if (size > skills::MAX_SKILL_BYTES)
    throw Error(fmt::format(fmt::runtime(failure), fmt::format("larger than {} bytes", skills::MAX_SKILL_BYTES)));
  std::ifstream in(file, std::ios::binary);
  if (!in) throw Error(fmt::format(fmt::runtime(failure), std::generic_category().message(errno)));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The text is answered as a JSON string, which has to be valid UTF-8, so other bytes are refused
  // here with the caller's own message.
  if (!skills::is_utf8(text)) throw Error(fmt::format(fmt::runtime(failure), "stream did not contain valid UTF-8"));
  return text;
}

// Truncates and writes in place, which suits the new folder made by create_user_skill; saving over
// an existing SKILL.md goes through a temporary file instead.
void write_file(const fs::path& file, std::string_view content) {
  std::ofstream o(file, std::ios::binary | std::ios::trunc);
  if (!o) throw Error::format("Failed to write SKILL.md: {}", std::generic_category().message(errno));
  o.write(content.data(), static_cast<std::streamsize>(content.size()));
  // The stream buffers, so a full disk may show only when the data is pushed out. Flushing first
  // lets the check below see that.
  o.flush();
  if (!o) throw Error::format("Failed to write SKILL.md: {}", std::generic_category().message(errno));
}

// Unicode white space at both ends of a folder name typed by the user.
std::string trim_name(std::string_view s) {
  // Tells whether rest begins with a white space character and puts its length in bytes into len.
  // On false len keeps its old value, so it may be read only after a match.
  const auto is_ws = [](std::string_view rest, size_t& len) {
    static constexpr std::string_view kMulti[] = {"\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004",
                                                  "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200a", "\u2028",
                                                  "\u2029", "\u202f", "\u205f", "\u3000", "\u0085"};
    if (!rest.empty() && (rest[0] == ' ' || (rest[0] >= '\t' && rest[0] <= '\r'))) {
      len = 1;
      return true;
    }
    for (auto m : kMulti)
      if (rest.starts_with(m)) {
        len = m.size();
        return true;
      }
    return false;
  };
  size_t len = 0;
  while (is_ws(s, len)) s.remove_prefix(len);
  // UTF-8 is matched from the front, so the end is tested by trying the last one, two and three
  // bytes, three being the longest entry in the table. For "notes" plus U+00A0 (bytes C2 A0), one
  // byte fails and two match. Requiring len == back makes the character fill the whole tail: in "
  // a" the space is 1 byte long, not 2, so nothing is cut.
  bool trimmed = true;
  while (trimmed && !s.empty()) {
    trimmed = false;
    for (size_t back = 1; back <= 3 && back <= s.size(); ++back)
      if (is_ws(s.substr(s.size() - back), len) && len == back) {
        s.remove_suffix(back);
        trimmed = true;
        break;
      }
  }
  return std::string(s);
}

}  // namespace

json list_skills(CommandCall& call) {
  const auto roots = roots_of(call);
  return out(skills::with_local_paths(db::list_skills(db(call)), roots));
}

// An unknown id is answered with null here, while the commands that go through live_skill throw.
json get_skill(CommandCall& call) {
  const auto roots = roots_of(call);
  auto skill = db::get_skill(db(call), call.arg<std::string>("id"));
  if (!skill) return nullptr;
  return out(skills::with_local_path(std::move(*skill), roots));
}

// Records a row only and creates no folder; create_user_skill is the command that also writes the
// files.
json create_skill(CommandCall& call) {
  const auto roots = roots_of(call);
  return out(skills::with_local_path(db::create_skill(db(call), call.arg<models::CreateSkillRequest>("req")), roots));
}

json update_skill(CommandCall& call) {
  const auto roots = roots_of(call);
  const auto id = call.arg<std::string>("id");
  auto req = call.arg<models::CreateSkillRequest>("req");
  // An edit that does not mention the switch leaves it as the user set it.
  if (!req.is_enabled) {
    // The stored switch is copied into the request, so the update below always carries a definite
    // value.
    auto current = db::get_skill(db(call), id);
    if (!current) throw Error("Skill not found");
    req.is_enabled = current->is_enabled;
  }
  return out(skills::with_local_path(db::update_skill(db(call), id, req), roots));
}

json delete_skill(CommandCall& call) {
  const auto skill = live_skill(call, call.arg<std::string>("id"));
  if (skill.source != "user")
    throw Error::format("Skills from the '{}' source cannot be deleted from LumaDrift", skill.source);
  const auto roots = roots_of(call);
  // The folder and the row go together: a folder moved to the trash comes back when the row cannot be
  // tombstoned.
  std::optional<std::pair<fs::path, fs::path>> trashed;
  if (auto dir = roots.skill_dir("user", skill.path)) {
    std::error_code ec;
    // symlink_status looks at the entry itself, so a link whose target is gone still counts and is
    // moved. The pair holds the original place first and the trash place second. If the move
    // throws, trashed stays empty and the row has not been touched.
    if (fs::exists(fs::symlink_status(*dir, ec))) trashed.emplace(*dir, skills::move_to_trash(roots, *dir));
  }
  try {
    db::delete_skill(db(call), skill.id);
  } catch (...) {
    if (trashed) {
      std::error_code ec;
      // The error_code form of rename does not throw, so a failed way back is only logged and the
      // caller still gets the error that stopped the deletion.
      fs::rename(trashed->second, trashed->first, ec);
      if (ec)
        LD_LOG_WARN("⚠️ [skills] Could not bring {} back from the trash: {}", trashed->first.string(),
                    ec.message());
    }
    throw;
  }
  // A failure here leaves the row tombstoned with its local hash still recorded; it is reported, not
  // answered as a success.
  db::clear_skill_local_hash(db(call), skill.id);
  return nullptr;
}

json toggle_skill(CommandCall& call) {
  const auto roots = roots_of(call);
  return out(skills::with_local_path(db::toggle_skill(db(call), call.arg<std::string>("id")), roots));
}

json set_skills_enabled(CommandCall& call) {
  const auto roots = roots_of(call);
  return out(skills::with_local_paths(
      db::set_skills_enabled(db(call), call.arg<std::vector<std::string>>("ids"), call.arg<bool>("enabled")), roots));
}

json set_all_skills_enabled(CommandCall& call) {
  const auto roots = roots_of(call);
  return out(skills::with_local_paths(db::set_all_skills_enabled(db(call), call.arg<bool>("enabled")), roots));
}

json scan_skills(CommandCall& call) {
  // Reconciling comes first so that the list below already shows what the folders hold now.
  skills::run_skill_reconcile(call.state(), call.app());
  const auto roots = roots_of(call);
  return out(skills::with_local_paths(db::list_skills(db(call)), roots));
}

json get_skill_sources(CommandCall& call) {
  const auto roots = roots_of(call);
  // A path that cannot be examined counts as not existing, so one unreadable root does not fail
  // the whole list.
  const auto exists = [](const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
  };
  std::vector<models::SkillSourceInfo> rows;
  // The values go by position: source, path, enabled, always_on, exists, synced. The user source
  // reads no setting and is always on. Paths pass through utf8_or_replacement because a native
  // path may hold bytes that JSON text cannot.
  rows.push_back({"user", utf8_or_replacement(roots.user_root.native()), true, true, exists(roots.user_root), true});
  for (const auto& row : skills::EXTERNAL_SKILL_SOURCES) {
    auto root = roots.root_of(row.source);
    if (!root) continue;
    rows.push_back({std::string(row.source), utf8_or_replacement(root->native()),
                    skills::source_enabled(db(call), row.setting_key), false, exists(*root), false});
  }
  return out(rows);
}

json set_skill_source_enabled(CommandCall& call) {
  const auto source = call.arg<std::string>("source");
  const bool enabled = call.arg<bool>("enabled");
  // Only external sources have a switch, so "user" ends in the unknown source error below. The
  // rows are not reconciled here.
  for (const auto& row : skills::EXTERNAL_SKILL_SOURCES) {
    if (row.source != source) continue;
    db::set_setting(db(call), std::string(row.setting_key), enabled ? "true" : "false");
    return nullptr;
  }
  throw Error::format("Unknown skill source: {}", source);
}

json open_skills_directory(CommandCall& call) {
  const auto roots = roots_of(call);
  const auto source = call.arg<std::string>("source");
  // Checked before the root lookup so that builtin gets its own explanation instead of the unknown
  // source error.
  if (source == "builtin") throw Error("Builtin skills ship inside the app");
  auto root = roots.root_of(source);
  if (!root) throw Error::format("Unknown skill source: {}", source);
  std::error_code ec;
  // The folder is made if needed, so it can be opened before it holds a skill; one that is already
  // there is no error.
  fs::create_directories(*root, ec);
  if (ec) throw Error::format("Failed to create skills directory: {}", ec.message());
  open_folder(*root, "Failed to open skills directory: {}");
  return nullptr;
}

json open_skill_folder(CommandCall& call) {
  const auto skill = live_skill(call, call.arg<std::string>("id"));
  const auto roots = roots_of(call);
  const auto md = local_skill_md(skill, roots);
  open_folder(md.parent_path(), "Failed to open skill folder: {}");
  return nullptr;
}

json read_skill_content(CommandCall& call) {
  const auto skill = live_skill(call, call.arg<std::string>("id"));
  const auto roots = roots_of(call);
  return read_text(local_skill_md(skill, roots), "Failed to read SKILL.md: {}");
}

json save_skill_content(CommandCall& call) {
  const auto id = call.arg<std::string>("id");
  const auto content = call.arg<std::string>("content");
  const auto skill = live_skill(call, id);
  if (skill.source != "user") throw Error("Only LumaDrift's own skills can be edited here");
  const auto roots = roots_of(call);
  const auto md = local_skill_md(skill, roots);
  // For SKILL.md this gives SKILL.md.tmp in the same folder, and the replace works through that
  // file. The result is an error value: true in the condition means that the write failed.
  fs::path tmp = md;
  tmp.replace_extension("md.tmp");
  if (const ReplaceError failed = try_replace_file(md, content, {.mode = 0666, .sync = false, .temp = tmp}))
    throw Error::format("Failed to write SKILL.md: {}", failed.code.message());
  // The write changes only the file; the reconcile brings the row up to date. The row is therefore
  // read again below, as skill still holds the values from before the save.
  skills::run_skill_reconcile(call.state(), call.app());
  auto saved = db::get_skill(db(call), id);
  if (!saved) throw Error("Skill not found after saving");
  // The reconcile reports a folder it cannot record (a new name another skill holds) only in its log;
  // the row then still describes the old file, which must not be answered as saved.
  std::string written_hash;
  try {
    written_hash = skills::SkillScanner::parse_skill_md(md, "user").content_hash;
  } catch (const std::exception& e) {
    throw Error::format("The skill was saved but could not be indexed: {}", e.what());
  }
  // The file's hash is compared with the one in the row. If the new text takes a name that another
  // skill holds, the row keeps the old hash and the save is reported as not indexed, while the
  // file keeps the new text.
  if (saved->content_hash != written_hash)
    throw Error("The skill was saved but could not be indexed (is its name already used?)");
  return out(skills::with_local_path(std::move(*saved), roots));
}

json create_user_skill(CommandCall& call) {
  const std::string name = trim_name(call.arg<std::string>("dirName"));
  const auto content = call.arg<std::string>("content");
  const auto roots = roots_of(call);
  // The name is checked after trimming, so " .. " is refused as "..", and before it is joined to
  // the user root, which keeps separators and parent steps out of the path.
  if (!skills::is_safe_dir_name(name)) throw Error::format("Invalid skill folder name: {}", debug_quote(name));
  const fs::path dir = roots.user_root / name;
  std::error_code ec;
  if (fs::exists(dir, ec)) throw Error::format("A skill folder named '{}' already exists", name);
  fs::create_directories(dir, ec);
  if (ec) throw Error::format("Failed to create skill folder: {}", ec.message());
  write_file(dir / "SKILL.md", content);
  skills::run_skill_reconcile(call.state(), call.app());
  // The reconcile gives back no id, so the new row is found by its source and folder name. When no
  // row matches, the folder and its SKILL.md stay on disk.
  for (auto& skill : db::list_skills(db(call)))
    if (skill.source == "user" && skill.path == name) return out(skills::with_local_path(std::move(skill), roots));
  throw Error("The skill was created but could not be indexed (is its name already used?)");
}

}  // namespace lumadrift::app::handlers
