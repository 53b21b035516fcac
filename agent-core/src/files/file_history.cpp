/*
 * Backs up files before the agent changes them and puts them back on request. capture must run
 * before the change: it copies the file into the turn's folder and then adds a line to
 * index.jsonl. restore_from reads those journals and undoes the chosen turn together with the
 * later ones, and sweep deletes turns that have grown old. The two sides meet only through the
 * folders on disk. The root for create, turns and restore_from holds turn folders directly, while
 * sweep takes the folder one level higher, which holds the conversations.
 */
#include "agent-core/src/files/file_history.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agent-core/src/files/link_free.h"
#include "agent-core/src/files/tool_fs.h"
#include "agent-core/src/policy/path_policy.h"
#include "platform/base/json.h"
#include "platform/log/logger.h"

namespace lumadrift::agent::file_history {

namespace fs = std::filesystem;

namespace {

std::string os_error(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

// Lexically absolute: joined to the current folder, "." and repeated separators dropped, ".." kept.
fs::path make_absolute(const fs::path& path) {
  if (path.empty()) throw std::runtime_error("cannot make an empty path absolute");
  fs::path base = path.is_absolute() ? fs::path() : fs::current_path();
  fs::path out = path.is_absolute() ? path.root_path() : base;
  // In /work, "./a//b/../c" becomes "/work/a/b/../c". Dropping ".." by text alone could name
  // another file when the part before it is a link.
  for (const auto& part : path.relative_path()) {
    if (part.empty() || part == ".") continue;
    out /= part;
  }
  return out;
}

uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 gives 0, as a negative count would wrap to a huge unsigned time.
  if (since.count() < 0) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace

// The id becomes a folder name below the root, so the allowed characters leave no way to write a
// separator, "." or "..".
bool valid_turn_id(std::string_view id) {
  if (id.empty()) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// Gives null for an id that valid_turn_id rejects, so callers must test the result before they
// call capture.
std::shared_ptr<FileHistory> FileHistory::create(const fs::path& root, std::string_view turn_id) {
  if (!valid_turn_id(turn_id)) return nullptr;
  return std::shared_ptr<FileHistory>(new FileHistory(root / std::string(turn_id)));
}

// Dumping the strings as JSON escapes quotes and line breaks, which keeps each entry on the single
// line that read_index expects. An entry looks like
// {"path":"/a/b","existed":true,"backup":"0.bak","at_ms":5}.
std::string entry_to_json(const HistoryEntry& e) {
  // Throws for a path that is not valid UTF-8: such a path cannot be journalled.
  return fmt::format(R"({{"path":{},"existed":{},"backup":{},"at_ms":{}}})", Json(e.path).dump(),
                     e.existed ? "true" : "false", e.backup ? Json(*e.backup).dump() : "null", e.at_ms);
}

// Rejects the whole line when a required field is missing or has the wrong type, such as a
// negative at_ms. A backup that is absent or null is valid and means that no copy was made.
std::optional<HistoryEntry> parse_entry(std::string_view line) {
  const auto value = try_parse_json(line);
  if (!value || !value->is_object()) return std::nullopt;
  HistoryEntry e;
  const auto path = value->find("path");
  const auto existed = value->find("existed");
  const auto at = value->find("at_ms");
  if (path == value->end() || !path->is_string()) return std::nullopt;
  if (existed == value->end() || !existed->is_boolean()) return std::nullopt;
  if (at == value->end() || !at->is_number_unsigned()) return std::nullopt;
  e.path = path->get<std::string>();
  e.existed = existed->get<bool>();
  e.at_ms = at->get<uint64_t>();
  if (const auto b = value->find("backup"); b != value->end() && !b->is_null()) {
    if (!b->is_string()) return std::nullopt;
    e.backup = b->get<std::string>();
  }
  return e;
}

// Returns the entries in the order they were captured. A journal that cannot be opened gives an
// empty list, and lines that do not parse are skipped.
std::vector<HistoryEntry> read_index(const fs::path& turn_dir) {
  std::ifstream in(turn_dir / "index.jsonl", std::ios::binary);
  std::vector<HistoryEntry> out;
  if (!in) return out;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (auto e = parse_entry(line)) out.push_back(std::move(*e));
  }
  return out;
}

// Failures end in a warning instead of an exception, so a backup that cannot be made does not stop
// the caller.
void FileHistory::capture(const fs::path& given) {
  try {
    const fs::path path = make_absolute(given);
    // Held from reading the journal to appending to it; otherwise two captures through this object
    // could pick the same backup name or both record one path.
    std::lock_guard lock(mutex_);
    const auto entries = read_index(turn_dir_);
    for (const auto& e : entries) {
      // The first capture in a turn wins, because a second one would save the agent's own change
      // as the original.
      if (fs::path(e.path) == path) return;
    }
    std::error_code ec;
    fs::create_directories(turn_dir_, ec);
    if (ec) throw std::runtime_error(fmt::format("{} (os error {})", ec.message(), ec.value()));
    HistoryEntry entry;
    entry.path = path.string();
    // The file is read through a link-free descriptor, so a link swapped in cannot put another
    // file's bytes into the history (and a restore would later write them back here).
    tools::UniqueFd source;
    try {
      // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer.
      source = tools::open_link_free(path, O_RDONLY | O_NONBLOCK);
    } catch (const tools::IoError& error) {
      // A missing file is a normal case: it is recorded as not existing, and a restore then
      // deletes what the turn created. Other errors leave no entry.
      if (error.code() != ENOENT) throw;
    }
    struct stat st {};
    entry.existed = source.get() >= 0 && ::fstat(source.get(), &st) == 0;
    // A file that is too large or not regular is still recorded, but without a backup, so a
    // restore reports it as failed instead of passing over it.
    if (entry.existed && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= kMaxBackupBytes) {
      // Numbered by the entries already in the journal, including those without a copy: after one
      // newly created file, the first backup is 1.bak.
      const std::string name = fmt::format("{}.bak", entries.size());
      tools::UniqueFd out(
          ::open((turn_dir_ / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (out.get() < 0) throw std::runtime_error(os_error(errno));
      tools::copy_all(source.get(), out.get());
      entry.backup = name;
    }
    entry.at_ms = now_ms();
    // The journal line comes after the copy, so a copy that fails leaves no entry pointing to it.
    const std::string line = entry_to_json(entry) + "\n";
    const int fd = ::open((turn_dir_ / "index.jsonl").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) throw std::runtime_error(os_error(errno));
    const ssize_t n = ::write(fd, line.data(), line.size());
    // Kept before close, which may overwrite errno.
    const int saved = errno;
    ::close(fd);
    // A short write sets no errno, so it is reported as EIO.
    if (n != static_cast<ssize_t>(line.size())) throw std::runtime_error(os_error(n < 0 ? saved : EIO));
    LD_LOG_DEBUG("🗂️ [file_history] Captured {} (existed: {})", entry.path, entry.existed);
  } catch (const std::exception& e) {
    LD_LOG_WARN("🗂️ [file_history] Could not back up {}: {}", given.string(), e.what());
  }
}

std::vector<HistoryEntry> turn_entries(const fs::path& root, std::string_view turn_id) {
  if (!valid_turn_id(turn_id)) return {};
  return read_index(root / std::string(turn_id));
}

// Lists turns from oldest to newest, dated by their first entry; equal times are ordered by path.
// A turn without a readable entry is left out and so cannot be restored.
std::vector<std::pair<uint64_t, fs::path>> turns(const fs::path& root) {
  std::vector<std::pair<uint64_t, fs::path>> out;
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e;
    if (!fs::is_directory(it->path(), e) || e) continue;
    const auto entries = read_index(it->path());
    if (entries.empty()) continue;
    out.emplace_back(entries.front().at_ms, it->path());
  }
  std::stable_sort(out.begin(), out.end());
  return out;
}

namespace {

// Why a journal path must not be touched, or nothing when it may be restored.
// A backup name from the journal must name a copy inside the turn folder.
bool valid_backup_name(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

std::optional<std::string> refuse_path(const fs::path& path) {
  if (!path.is_absolute()) return "refusing to restore a relative path";
  for (const auto& part : path) {
    if (part == "..") return "refusing to restore a path with \"..\" components";
  }
  // The journal is data read from disk, so its paths have to pass the write policy again before
  // anything is touched.
  return path_policy::check_write(path);
}

}  // namespace

// Later turns are undone as well, since their changes were made on top of this one. A malformed or
// unknown id gives an empty report.
RestoreReport restore_from(const fs::path& root, std::string_view turn_id) {
  RestoreReport report;
  if (!valid_turn_id(turn_id)) return report;
  const fs::path target = root / std::string(turn_id);
  const auto all = turns(root);
  const auto found = std::find_if(all.begin(), all.end(), [&](const auto& t) { return t.second == target; });
  if (found == all.end()) return report;
  const uint64_t from = found->first;
  std::vector<fs::path> selected;
  for (const auto& [at, dir] : all) {
    // With turns at 900, 1000 and 1200 and a target at 1000, the last two are selected. A
    // different turn that began in the same millisecond as the target is included too.
    if (at >= from) selected.push_back(dir);
  }

  struct Outcome {
    enum Kind { Restored, Removed, Failed } kind;
    std::string message;
  };
  // One outcome per path: an older turn overwrites what a newer one set, so the report tells how
  // the file ended up.
  std::map<fs::path, Outcome> outcomes;
  std::vector<std::vector<fs::path>> paths_of(selected.size());
  // Goes from newest to oldest so that the oldest backup is written last. If a file was A before
  // turn 1 and B before turn 2, undoing both writes B and then A.
  for (size_t t = selected.size(); t-- > 0;) {
    const auto entries = read_index(selected[t]);
    for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
      const fs::path path(e->path);
      paths_of[t].push_back(path);
      if (auto refusal = refuse_path(path)) {
        outcomes[path] = {Outcome::Failed, *refusal};
        continue;
      }
      // Journal paths are the link-free forms the tools wrote; a link found on the way now was
      // planted since, and the restore fails there instead of following it.
      if (!e->existed) {
        try {
          const tools::UniqueFd dir = tools::open_link_free(path.parent_path(), O_PATH | O_DIRECTORY);
          // Deletes the name relative to the folder already opened, so the path is not looked up a
          // second time. A file that is already gone counts as removed, as does one whose folder
          // is missing.
          if (::unlinkat(dir.get(), path.filename().c_str(), 0) == 0 || errno == ENOENT) {
            outcomes[path] = {Outcome::Removed, {}};
          } else {
            outcomes[path] = {Outcome::Failed, os_error(errno)};
          }
        } catch (const tools::IoError& error) {
          if (error.code() == ENOENT)
            outcomes[path] = {Outcome::Removed, {}};
          else
            outcomes[path] = {Outcome::Failed, error.message()};
        }
        continue;
      }
      if (!e->backup || !valid_backup_name(*e->backup)) {
        outcomes[path] = {Outcome::Failed, fmt::format("no backup (files over {} MB are not backed up)", 20)};
        continue;
      }
      try {
        // The folders may have been deleted since the backup, so they are made first. The backup
        // is opened before the replacement starts, so an unreadable one fails while the current
        // file is still in place.
        tools::create_dirs_link_free(path.parent_path());
        const tools::UniqueFd backup = tools::open_regular_for_read(selected[t] / *e->backup);
        tools::replace_file_link_free(path, [&](int out) { tools::copy_all(backup.get(), out); });
      } catch (const tools::IoError& error) {
        outcomes[path] = {Outcome::Failed, error.message()};
        continue;
      }
      outcomes[path] = {Outcome::Restored, {}};
    }
  }
  // A turn keeps its backups while any of its files could not be put back, so nothing is lost.
  for (size_t t = 0; t < selected.size(); ++t) {
    // Looks at the final outcome of each path: a file put back from a newer turn but failed in an
    // older one keeps both turns.
    const bool complete = std::none_of(paths_of[t].begin(), paths_of[t].end(),
                                       [&](const fs::path& p) { return outcomes[p].kind == Outcome::Failed; });
    if (!complete) continue;
    std::error_code ec;
    fs::remove_all(selected[t], ec);
  }
  for (auto& [path, outcome] : outcomes) {
    switch (outcome.kind) {
      case Outcome::Restored: report.restored.push_back(path); break;
      case Outcome::Removed: report.removed.push_back(path); break;
      case Outcome::Failed: report.failed.emplace_back(path, outcome.message); break;
    }
  }
  return report;
}

// Each failure is written as a [path, message] pair. Bytes that are not valid UTF-8 are replaced,
// because dump would otherwise throw on them.
std::string RestoreReport::to_json() const {
  Json out = Json::object();
  Json r = Json::array(), m = Json::array(), f = Json::array();
  for (const auto& p : restored) r.push_back(p.string());
  for (const auto& p : removed) m.push_back(p.string());
  for (const auto& [p, msg] : failed) f.push_back(Json::array({p.string(), msg}));
  return fmt::format(R"({{"restored":{},"removed":{},"failed":{}}})",
                     r.dump(-1, ' ', false, Json::error_handler_t::replace),
                     m.dump(-1, ' ', false, Json::error_handler_t::replace),
                     f.dump(-1, ' ', false, Json::error_handler_t::replace));
}

size_t sweep(const fs::path& root, std::chrono::nanoseconds max_age, std::chrono::system_clock::time_point now) {
  size_t removed = 0;
  std::error_code ec;
  // Links are never followed: not in place of the root, nor as a conversation's or a turn's folder
  // (symlink_status), so a planted link cannot lead the removal out of the file-history folder.
  if (fs::is_symlink(fs::symlink_status(root, ec))) return 0;
  for (fs::directory_iterator conv(root, ec), end; !ec && conv != end; conv.increment(ec)) {
    // Separate error codes per level let a problem inside one conversation end only that
    // conversation's loop, while `ec` ends the whole sweep.
    std::error_code e;
    if (!fs::is_directory(conv->symlink_status(e)) || e) continue;
    for (fs::directory_iterator turn(conv->path(), e), tend; !e && turn != tend; turn.increment(e)) {
      std::error_code te;
      if (!fs::is_directory(turn->symlink_status(te)) || te) continue;
      struct stat st {};
      if (::lstat((turn->path() / "index.jsonl").c_str(), &st) != 0) continue;
      const auto when =
          std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
              std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
      // Age counts from the journal's last change, so a later capture renews the turn. One exactly
      // max_age old stays.
      if (now - when <= max_age) continue;
      fs::remove_all(turn->path(), te);
      if (!te) ++removed;
    }
    std::error_code re;
    // remove deletes only an empty folder, so a turn added after the is_empty test makes it fail
    // instead of being lost.
    if (fs::is_empty(conv->path(), re) && !re) fs::remove(conv->path(), re);
  }
  return removed;
}

}  // namespace lumadrift::agent::file_history
