/*
 * Finds the git folders below a set of writable roots and reports what in them could make git run
 * a program or lead it outside the roots. One Walker makes each pass. take_baseline() records what
 * is there as accepted, judge_all() and judge_around() report what differs from that record, and
 * correct() moves the reported paths aside and rewrites configurations without the refused
 * entries. release() hands the accepted state to a process-wide table, which the next guard's
 * baseline consults for the same root. Each guard's record is protected by its mutex and the table
 * by its own.
 */
#include "agent-core/src/sandbox/git_guard.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

#include <fmt/format.h>

#include "agent-core/src/files/tool_fs.h"
#include "agent-core/src/policy/path_policy.h"
#include "agent-core/src/sandbox/beneath.h"
#include "agent-core/src/sandbox/git_config.h"
#include "platform/base/blake3.h"
#include "platform/log/logger.h"

namespace lumadrift::agent::sandbox {

namespace fs = std::filesystem;

namespace {

// In bytes, 1 MiB. The files judged here are small text, and one above the limit is reported as
// unreadable instead of being read in part.
constexpr size_t kReadLimit = 1 << 20;
// Bounds the recursion between git_dir(), modules() and follow(), which call each other with a
// growing depth.
constexpr size_t kGitDepth = 64;

enum class Kind { Missing, File, Dir, Link, Other };

// Uses lstat, so a link is reported as a link whatever it points to and callers can refuse it
// before going through it.
Kind kind_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return Kind::Missing;
  if (S_ISLNK(st.st_mode)) return Kind::Link;
  if (S_ISREG(st.st_mode)) return Kind::File;
  if (S_ISDIR(st.st_mode)) return Kind::Dir;
  return Kind::Other;
}

// A regular file's bytes, opened without following a link or waiting on a FIFO; nothing when it is
// something else or larger than the limit.
std::optional<std::string> read_small(const fs::path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  tools::UniqueFd owned(fd);
  struct stat st {};
  // Asks the open descriptor and not the path, so the check and the reads concern the same file
  // even if the name is replaced in between.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) > kReadLimit)
    return std::nullopt;
  std::string out;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    // The file may grow after fstat, so the limit is enforced again on what was actually read.
    if (out.size() > kReadLimit) return std::nullopt;
  }
  return out;
}

// The state of a path as one comparable string, stored at the baseline and computed again when
// judging. A file changes with its bytes and a link with the target it names; a folder is just
// "dir", so what it holds has to be judged entry by entry.
std::string fingerprint(const fs::path& p) {
  switch (kind_of(p)) {
    case Kind::Missing: return "missing";
    case Kind::Dir: return "dir";
    case Kind::Other: return "other";
    case Kind::Link: {
      std::error_code ec;
      return "link:" + fs::read_symlink(p, ec).string();
    }
    case Kind::File: {
      auto bytes = read_small(p);
      return bytes ? "file:" + blake3_hex(*bytes) : "file:large";
    }
  }
  return "";
}

std::string first_line(std::string_view text) {
  // Without a newline find() gives npos and the whole text is the line. "gitdir: ../x\r\n" comes
  // back as "gitdir: ../x".
  text = text.substr(0, text.find('\n'));
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return std::string(text);
}

// What git accepts as a repository's folder or as the common part another one's commondir names
// (which needs no HEAD of its own).
// Whether the folder's names can be read: git can still reach a known name in one that cannot.
bool listable(const fs::path& d) {
  // Callers ask this before iterating, because an iterator that fails to open a folder looks the
  // same as one over an empty folder.
  DIR* dir = ::opendir(d.c_str());
  if (!dir) return false;
  ::closedir(dir);
  return true;
}

// Lets the walk recognize a git folder under any name, such as a bare repository, where no ".git"
// gives it away.
bool looks_like_git_dir(const fs::path& d) {
  return kind_of(d / "objects") == Kind::Dir && kind_of(d / "refs") == Kind::Dir;
}

}  // namespace

bool attributes_name_a_driver(std::string_view text) {
  while (!text.empty()) {
    const size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    // The min keeps a last line without a newline from removing more than is left.
    text.remove_prefix(std::min(end + 1, text.size()));
    size_t at = 0;
    bool first = true;
    while (at < line.size()) {
      while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r')) ++at;
      if (at >= line.size()) break;
      if (first && line[at] == '#') break;
      const size_t stop = std::min(line.find_first_of(" \t\r", at), line.size());
      std::string_view token = line.substr(at, stop - at);
      at = stop;
      // The pattern (or a macro's "[attr]name") comes first; what follows are attributes.
      if (first && !token.starts_with("[attr]")) {
        first = false;
        continue;
      }
      // Drops the six characters of "[attr]". The macro's own name is then tested like an
      // attribute, and those after it follow in the next turns.
      if (first) token.remove_prefix(6);
      first = false;
      if (token.starts_with('-') || token.starts_with('!')) continue;  // unset: no driver
      std::string name(token.substr(0, token.find('=')));
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (name == "filter" || name == "diff" || name == "merge") return true;
    }
  }
  return false;
}

// The state of one pass over the roots. It reads the guard's accepted maps without locking, so
// whoever creates it must hold the guard's mutex_ until the pass ends.
struct GitGuard::Walker {
  const GitGuard& guard;
  // Set while the baseline is taken: nothing counts as accepted yet, so every finding is collected
  // for the guard to record.
  bool baseline = false;
  std::vector<GitProblem> problems;
  // Folders already judged in this pass. Worktrees point back to the repository that lists them,
  // so the walk meets the same folder along several ways.
  std::set<fs::path> visited;
  std::vector<fs::path> outside_targets;

  // Compares paths as spelled, without touching the disk. Redirection targets must have their
  // links and ".." resolved before they are passed in.
  bool inside(const fs::path& p) const {
    return std::any_of(guard.roots_.begin(), guard.roots_.end(),
                       [&](const fs::path& r) { return path_policy::starts_with_path(p, r); });
  }
  // Acceptance belongs to a path in a given state: a hook accepted at the baseline is reported
  // again once its bytes change.
  bool accepted(const fs::path& p) const {
    if (baseline) return false;
    auto it = guard.accepted_.find(p.string());
    return it != guard.accepted_.end() && it->second == fingerprint(p);
  }
  void problem(const fs::path& p, std::string reason) {
    if (accepted(p)) return;
    problems.push_back(GitProblem{p, std::move(reason), false, {}, false});
  }

  // Where a pointer file sends git: an existing folder inside the roots, judged the same way; a
  // place that does not exist yet may be made only inside the roots.
  void follow(const fs::path& file, const std::string& target, const fs::path& base, bool expect_git_dir,
              size_t depth) {
    // An empty first line names no place, so there is nothing to judge.
    if (target.empty()) return;
    fs::path p(target);
    // The base is the folder holding a .git file, or the git folder itself for commondir and
    // gitdir. A worktree's commondir of "../.." in a/.git/worktrees/wt thus leads to a/.git.
    if (p.is_relative()) p = base / p;
    std::error_code ec;
    fs::path canonical = fs::canonical(p, ec);
    const bool exists = !ec;
    // canonical() fails on a path that does not exist. This resolves the links in the part that
    // does, so a missing target is still judged by where it would be created.
    if (!exists) canonical = fs::weakly_canonical(p, ec);
    if (!inside(canonical)) {
      // The baseline remembers the target and not only the file, so another pointer to the same
      // outside folder, such as a new worktree of that repository, is accepted later. Outside
      // folders are not walked.
      if (baseline)
        outside_targets.push_back(canonical);
      else if (!guard.accepted_targets_.count(canonical) && !accepted(file))
        problems.push_back(GitProblem{file, fmt::format("points outside the sandbox ({})", target), false, {}, true});
      return;
    }
    if (!exists) return;
    // A worktree's gitdir names the checkout's .git file and not a git folder, so for it only the
    // location is judged.
    if (expect_git_dir && fs::is_directory(canonical, ec)) git_dir(canonical, depth + 1);
  }

  void config(const fs::path& p) {
    const Kind k = kind_of(p);
    if (k == Kind::Missing) return;
    if (k != Kind::File) return problem(p, "a configuration that is not a plain file");
    auto text = read_small(p);
    if (!text) return problem(p, "a configuration that cannot be read");
    auto entries = parse_git_config(*text);
    if (!entries) return problem(p, "a configuration git may read differently than it looks");
    // Stays null during the baseline, so all refused entries are gathered there for the record.
    const std::set<std::string>* known = nullptr;
    if (!baseline)
      if (auto it = guard.accepted_config_.find(p.string()); it != guard.accepted_config_.end()) known = &it->second;
    std::vector<std::string> refused;
    // Accepted entries are matched one by one with their values. If the baseline held
    // core.pager=less, that entry passes, while core.pager=more or an added core.fsmonitor=x is
    // refused.
    for (const auto& e : *entries)
      if (!allowed_git_config_entry(e) && !(known && known->count(e.text()))) refused.push_back(e.text());
    if (refused.empty()) return;
    std::string reason = "configuration git does not write for ordinary work: ";
    // The reason names only the keys; the full entries travel in the problem's refused list, which
    // the baseline stores.
    for (size_t i = 0; i < refused.size(); ++i) reason += (i ? ", " : "") + refused[i].substr(0, refused[i].find('='));
    // Goes round problem() because a configuration is accepted by entry. Its fingerprint would
    // change with each branch git adds.
    problems.push_back(GitProblem{p, std::move(reason), true, std::move(refused), false});
  }

  void hooks(const fs::path& h) {
    const Kind k = kind_of(h);
    if (k == Kind::Missing) return;
    if (k != Kind::Dir) return problem(h, "a hooks entry that is not a plain folder");
    if (!listable(h)) return problem(h, "a hooks folder that cannot be listed");
    std::error_code ec;
    for (fs::directory_iterator it(h, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path& e = it->path();
      // git runs hooks by exact name, so the samples it puts in new repositories stay idle. A link
      // or folder with that ending is still reported.
      if (kind_of(e) == Kind::File && e.filename().string().ends_with(".sample")) continue;
      // Each hook is a finding of its own, so an accepted one can stay while a new one beside it
      // is moved aside.
      problem(e, "a hook");
    }
  }

  // Serves commondir and gitdir, whose first line is a bare path without the "gitdir: " prefix of
  // a .git file.
  void pointer_file(const fs::path& p, const fs::path& base, bool expect_git_dir, size_t depth) {
    const Kind k = kind_of(p);
    if (k == Kind::Missing) return;
    if (k != Kind::File) return problem(p, "a redirection that is not a plain file");
    auto text = read_small(p);
    if (!text) return problem(p, "a redirection that cannot be read");
    follow(p, first_line(*text), base, expect_git_dir, depth);
  }

  void info(const fs::path& dir) {
    const Kind k = kind_of(dir);
    if (k == Kind::Missing) return;
    if (k != Kind::Dir) return problem(dir, "an info entry that is not a plain folder");
    const fs::path a = dir / "attributes";
    const Kind ak = kind_of(a);
    if (ak == Kind::Missing) return;
    if (ak != Kind::File) return problem(a, "attributes that are not a plain file");
    auto text = read_small(a);
    // Attributes that cannot be read are treated like ones that name a driver.
    if (!text || attributes_name_a_driver(*text)) problem(a, "attributes that hand files to a filter or driver");
  }

  // Each line names another object store. Relative lines start at the objects folder: in
  // a/.git/objects, "../../../b/objects" leads to b/objects beside a. The first bad line condemns
  // the file, since it is moved aside as a whole.
  void alternates(const fs::path& objects) {
    const fs::path p = objects / "info/alternates";
    const Kind k = kind_of(p);
    if (k == Kind::Missing) return;
    if (k != Kind::File) return problem(p, "alternates that are not a plain file");
    auto text = read_small(p);
    if (!text) return problem(p, "alternates that cannot be read");
    std::string_view rest = *text;
    while (!rest.empty()) {
      const size_t end = std::min(rest.find('\n'), rest.size());
      const std::string line = first_line(rest.substr(0, end));
      rest.remove_prefix(std::min(end + 1, rest.size()));
      if (line.empty() || line.starts_with('#')) continue;
      // A quoted path would need git's unquoting before its place could be judged, so it is
      // refused instead.
      if (line.starts_with('"')) return problem(p, "alternates in a quoted form");
      fs::path target(line);
      if (target.is_relative()) target = objects / target;
      std::error_code ec;
      // A path that cannot be resolved counts as outside.
      if (!inside(fs::weakly_canonical(target, ec)) || ec)
        return problem(p, fmt::format("alternates outside the sandbox ({})", line));
    }
  }

  void rebase_todo(const fs::path& dir) {
    const fs::path p = dir / "rebase-merge/git-rebase-todo";
    if (kind_of(p) == Kind::Missing) return;
    auto text = read_small(p);
    if (!text) return problem(p, "a rebase plan that is not a plain file");
    std::string_view rest = *text;
    while (!rest.empty()) {
      const size_t end = std::min(rest.find('\n'), rest.size());
      std::string_view line = rest.substr(0, end);
      rest.remove_prefix(std::min(end + 1, rest.size()));
      while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
      // The first word is the command: "pick 1a2b text" passes, while "exec make" and an indented
      // "x make" are refused. Without a blank the whole line is the word.
      const std::string_view word = line.substr(0, line.find_first_of(" \t"));
      if (word == "x" || word == "exec") return problem(p, "a rebase plan that runs commands");
    }
  }

  void modules(const fs::path& dir, size_t depth) {
    if (depth > kGitDepth || kind_of(dir) != Kind::Dir) return;
    if (!listable(dir)) return problem(dir, "submodules' git folders that cannot be listed");
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path& e = it->path();
      const Kind k = kind_of(e);
      if (k == Kind::Link) {
        problem(e, "a link among the submodules' git folders");
      } else if (k == Kind::Dir) {
        // A submodule's name may contain slashes: "libs/z" has its git folder at modules/libs/z. A
        // folder without HEAD, here libs, is taken as a step on the way and searched further.
        if (kind_of(e / "HEAD") != Kind::Missing)
          git_dir(e, depth + 1);
        else
          modules(e, depth + 1);
      }
    }
  }

  void git_dir(const fs::path& dir, size_t depth) {
    // The insert ends cycles: a worktree's folder leads through commondir to the main one, which
    // lists that worktree again.
    if (depth > kGitDepth || !visited.insert(dir).second) return;
    config(dir / "config");
    config(dir / "config.worktree");
    hooks(dir / "hooks");
    pointer_file(dir / "commondir", dir, true, depth);
    pointer_file(dir / "gitdir", dir, false, depth);
    info(dir / "info");
    if (kind_of(dir / "objects") == Kind::Dir) alternates(dir / "objects");
    rebase_todo(dir);
    modules(dir / "modules", depth);
    const fs::path worktrees = dir / "worktrees";
    // Must come before the loop below, because a directory iterator would go through the link and
    // list its target.
    if (kind_of(worktrees) == Kind::Link) return problem(worktrees, "a link in place of the worktrees folder");
    if (kind_of(worktrees) == Kind::Dir && !listable(worktrees))
      return problem(worktrees, "worktrees' git folders that cannot be listed");
    if (kind_of(dir / "modules") == Kind::Link) problem(dir / "modules", "a link in place of the modules folder");
    std::error_code ec;
    // When there is no worktrees folder the iterator starts at its end with the error set, so the
    // loop does not run.
    for (fs::directory_iterator it(worktrees, ec), end; !ec && it != end; it.increment(ec)) {
      const Kind k = kind_of(it->path());
      if (k == Kind::Dir)
        git_dir(it->path(), depth + 1);
      else if (k == Kind::Link)
        problem(it->path(), "a link among the worktrees' git folders");
    }
  }

  void dot_git(const fs::path& p) {
    switch (kind_of(p)) {
      case Kind::Missing: return;
      case Kind::Dir: return git_dir(p, 0);
      case Kind::Link: {
        problem(p, "a link named .git");
        std::error_code ec;
        // Besides reporting the link, judges the folder it leads to when that lies inside the
        // roots, since git would use that folder.
        const fs::path target = fs::canonical(p, ec);
        if (!ec && inside(target) && kind_of(target) == Kind::Dir) git_dir(target, 1);
        return;
      }
      case Kind::Other: return problem(p, "a .git that is neither file nor folder");
      case Kind::File: {
        auto text = read_small(p);
        if (!text) return problem(p, "a .git file that cannot be read");
        if (text->empty()) return;
        const std::string line = first_line(*text);
        // Takes only the spelling with one space after the colon, so a line such as "gitdir:x" is
        // reported and not interpreted.
        if (!line.starts_with("gitdir: ")) return problem(p, "a .git file git may read differently than it looks");
        // Eight is the length of "gitdir: "; the rest is the path, relative to the folder that
        // holds the .git file.
        return follow(p, line.substr(8), p.parent_path(), true, 0);
      }
    }
  }

  // Every folder below `dir`; inside a git folder all but its object store, which only holds
  // content (its alternates are judged with the folder). The folder's own listing says which
  // entries are folders, so a tree of plain files costs no call per file.
  void tree(const fs::path& dir, bool git = false) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    // Names are gathered and the folder closed before going deeper, so the depth of the tree does
    // not add open descriptors.
    std::vector<std::pair<std::string, unsigned char>> entries;
    while (const dirent* e = ::readdir(d)) {
      const std::string_view name(e->d_name);
      if (name == "." || name == "..") continue;
      // Some file systems leave the type unknown, and those entries are checked with lstat below.
      // A ".git" is kept whatever its type, as it may be a file or a link. Other links are not
      // entered, so the walk cannot circle.
      if (e->d_type == DT_DIR || e->d_type == DT_UNKNOWN || name == ".git") entries.emplace_back(name, e->d_type);
    }
    ::closedir(d);
    for (const auto& [name, type] : entries) {
      const fs::path e = dir / name;
      if (name == ".git") {
        dot_git(e);
        // dot_git() judges the known places; this looks through the remaining folders in it for
        // further git folders.
        if (kind_of(e) == Kind::Dir) tree(e, true);
      } else if ((type == DT_DIR || kind_of(e) == Kind::Dir) && !(git && name == "objects")) {
        const bool shaped = looks_like_git_dir(e);
        if (shaped) git_dir(e, 0);
        // The flag is passed down, so object stores are skipped at any depth below a git folder.
        tree(e, git || shaped);
      }
    }
  }
};

// Roots that are not real folders at this moment are dropped. The rest are kept as spelled and
// compared with canonical targets, so they need to be canonical themselves.
GitGuard::GitGuard(std::vector<fs::path> roots) {
  for (auto& r : roots)
    if (kind_of(r) == Kind::Dir) roots_.push_back(std::move(r));
}

namespace {

// What guards of this process accepted below each root, and when they last let go of it: whatever
// changed there before then, and was not accepted already, may be what an earlier session left.
struct Released {
  struct timespec at {};
  std::map<std::string, std::string> accepted;
  std::map<std::string, std::set<std::string>> config;
};
// Taken after a guard's own mutex_ in both take_baseline() and release(). Taking them the other
// way round somewhere could deadlock.
std::mutex released_mutex;
std::map<fs::path, Released> released;

// Uses the change time, which programs cannot set at will as they can the modification time. Equal
// times count as changed: a change in the same clock tick as the release is taken as coming after
// it.
bool changed_since(const fs::path& p, const struct timespec& since) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return false;
  return st.st_ctim.tv_sec > since.tv_sec || (st.st_ctim.tv_sec == since.tv_sec && st.st_ctim.tv_nsec >= since.tv_nsec);
}

}  // namespace

void GitGuard::take_baseline() {
  std::lock_guard lock(mutex_);
  Walker w{*this, true, {}, {}, {}};
  for (const auto& r : roots_) {
    // tree() judges only what is below the folder it is given, so a root that is itself a git
    // folder needs its own call.
    if (looks_like_git_dir(r)) w.git_dir(r, 0);
    w.tree(r);
  }
  std::map<fs::path, Released> earlier;
  {
    std::lock_guard l(released_mutex);
    // Works on a copy, so the process-wide lock is not held while files are read.
    earlier = released;
  }
  // With nested roots the longest one containing the path decides: /w/sub/.git/config belongs to
  // /w/sub and not to /w.
  auto earlier_of = [&](const fs::path& p) -> const Released* {
    const fs::path* root = nullptr;
    for (const auto& r : roots_)
      if (path_policy::starts_with_path(p, r) && (!root || r.native().size() > root->native().size())) root = &r;
    if (!root) return nullptr;
    auto it = earlier.find(*root);
    return it == earlier.end() ? nullptr : &it->second;
  };
  for (const auto& t : w.outside_targets) accepted_targets_.insert(t);
  for (const auto& p : w.problems) {
    const Released* e = earlier_of(p.path);
    const std::string key = p.path.string();
    // A finding unchanged since the last release was already there during the earlier session, so
    // being present now is not enough to accept it. One changed after the release is accepted like
    // anything below a root seen for the first time.
    if (e && !changed_since(p.path, e->at)) {
      // Below a root an earlier session wrote: only what was accepted then.
      if (p.config) {
        auto it = e->config.find(key);
        if (it != e->config.end())
          for (const auto& entry : p.refused)
            if (it->second.count(entry)) accepted_config_[key].insert(entry);
      } else if (auto it = e->accepted.find(key); it != e->accepted.end() && it->second == fingerprint(p.path)) {
        accepted_[key] = it->second;
      }
      // What was not accepted then is left out of the record, so the next judgement reports it.
      continue;
    }
    if (p.config)
      accepted_config_[key].insert(p.refused.begin(), p.refused.end());
    else
      accepted_[key] = fingerprint(p.path);
  }
}

void GitGuard::release() {
  std::lock_guard lock(mutex_);
  Released r;
  ::clock_gettime(CLOCK_REALTIME_COARSE, &r.at);  // the clock file times are taken from
  std::lock_guard l(released_mutex);
  for (const auto& root : roots_) {
    // Creates the entry even when nothing was accepted. That alone tells the next baseline the
    // root was in use: a hook left there unaccepted before the release is not accepted afterwards.
    Released& slot = released[root];
    slot.at = r.at;
    // A path below two nested roots is stored under both. Fingerprints replace older ones, while
    // configuration entries add up over the sessions.
    for (const auto& [path, print] : accepted_)
      if (path_policy::starts_with_path(path, root)) slot.accepted[path] = print;
    for (const auto& [path, entries] : accepted_config_)
      if (path_policy::starts_with_path(path, root)) slot.config[path].insert(entries.begin(), entries.end());
  }
}

std::vector<GitProblem> GitGuard::judge_all() const {
  std::lock_guard lock(mutex_);
  Walker w{*this, false, {}, {}, {}};
  for (const auto& r : roots_) {
    if (looks_like_git_dir(r)) w.git_dir(r, 0);
    w.tree(r);
  }
  return std::move(w.problems);
}

// Judges only what a change at one path can affect, without walking the whole root. A change to
// /w/a/.git/modules/s/config judges /w/a/.git in full, including its submodules.
std::vector<GitProblem> GitGuard::judge_around(const fs::path& changed) const {
  std::lock_guard lock(mutex_);
  Walker w{*this, false, {}, {}, {}};
  for (const auto& root : roots_) {
    if (!path_policy::starts_with_path(changed, root)) continue;
    // The outermost ".git" on the way names the entry; without one, any folder on the way shaped
    // like a git folder.
    fs::path at = root;
    bool found = false;
    for (const auto& part : changed.lexically_relative(root)) {
      at /= part;
      if (part == ".git") {
        w.dot_git(at);
        found = true;
        break;
      }
    }
    if (!found) {
      // Climbs from the changed path to the root, both included, so a change deep inside a bare
      // repository still finds the folder it belongs to.
      for (fs::path d = changed; path_policy::starts_with_path(d, root); d = d.parent_path()) {
        if (kind_of(d) == Kind::Dir && looks_like_git_dir(d)) w.git_dir(d, 0);
        if (d == root) break;
      }
      // A folder moved in whole may hold git folders anywhere inside it.
      if (kind_of(changed) == Kind::Dir) w.tree(changed);
    }
  }
  return std::move(w.problems);
}

std::vector<GitCorrection> GitGuard::correct(const std::vector<GitProblem>& problems) {
  std::lock_guard lock(mutex_);
  std::vector<GitProblem> sorted = problems;
  std::sort(sorted.begin(), sorted.end());
  std::vector<GitCorrection> out;
  for (const auto& p : sorted) {
    // Looks only at the latest correction, so it relies on the sorted order placing a folder
    // directly before what lies below it. Those paths went away with the folder.
    if (!out.empty() && out.back().moved_to && path_policy::starts_with_path(p.path, out.back().path)) continue;
    GitCorrection c{p.path, p.reason, std::nullopt, false, ""};
    const fs::path* root = nullptr;
    for (const auto& r : roots_)
      if (path_policy::starts_with_path(p.path, r) && (!root || r.native().size() > root->native().size())) root = &r;
    if (!root) {
      c.error = "outside every writable root";
      out.push_back(std::move(c));
      continue;
    }
    try {
      Beneath beneath(*root);
      const fs::path rel = *beneath.relative(p.path);
      std::optional<std::vector<GitConfigEntry>> entries;
      // The entries must be read before the move, after which the path no longer holds the file.
      if (p.config)
        if (auto text = read_small(p.path)) entries = parse_git_config(*text);
      if (auto moved = beneath.move_aside(rel)) {
        c.path = moved->from;
        c.moved_to = moved->to;
      }
      // Rewrites only when the configuration itself was moved. If the move took another path,
      // putting a file back here would not match what was removed.
      if (c.moved_to && entries && c.path == p.path) {
        const auto known = accepted_config_.find(p.path.string());
        std::vector<GitConfigEntry> keep;
        // Keeps the ordinary entries and those accepted at the baseline. The file is rendered anew
        // from them, so comments and spacing remain only in the copy moved aside.
        for (auto& e : *entries)
          if (allowed_git_config_entry(e) || (known != accepted_config_.end() && known->second.count(e.text())))
            keep.push_back(std::move(e));
        beneath.replace(rel, render_git_config(keep));
        c.restored = true;
      }
    } catch (const Error& e) {
      // A failure is noted on this correction and the remaining problems are still handled. If the
      // rewrite fails after the move, both moved_to and the error are set and restored stays
      // false.
      c.error = e.message();
    }
    if (!c.moved_to && c.error.empty()) continue;  // gone meanwhile
    if (c.moved_to)
      LD_LOG_WARN("🛡️ [sandbox] Moved {} aside to {}: {}", c.path.string(), c.moved_to->string(), c.reason);
    else if (!c.error.empty())
      LD_LOG_WARN("🛡️ [sandbox] Could not move {} aside: {}", c.path.string(), c.error);
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace lumadrift::agent::sandbox
