/*
 * Walks a folder tree depth first and hands each admitted regular file to a callback, which can
 * stop the walk. Walker first compiles the override globs and types, then loads the ignore files
 * of the folders above the root and of the root itself. While it descends, it keeps one Frame per
 * folder on a stack, so that the stack mirrors the path to the current folder. Each entry is put
 * to the overrides, then the ignore files, then the types, and last the rule that hides dot names.
 */
#include "agent-core/src/walker/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include <fmt/format.h>

#include "agent-core/src/walker/file_types.h"
#include "agent-core/src/walker/ignore_rules.h"
#include "platform/base/ascii.h"

namespace lumadrift::agent::walker {
namespace fs = std::filesystem;
namespace {

// The ignore files of one folder.
struct Frame {
  // Null in these three pointers means the file is missing, unreadable or holds no usable line.
  std::unique_ptr<IgnoreRules> ignore;     // ".ignore"
  std::unique_ptr<IgnoreRules> gitignore;  // ".gitignore"
  std::unique_ptr<IgnoreRules> exclude;    // the repository's "info/exclude" (at its top only)
  bool has_git = false;
  // How a path relative to the walk's root becomes relative to this folder: inside the walk, drop
  // the first `rel_offset` bytes; for a parent of the root, put `prefix` in front.
  bool is_parent = false;
  size_t rel_offset = 0;
  std::string prefix;

  // For the folder "src/a" the offset is 6, so "src/a/x.c" becomes "x.c". For the parent "/repo"
  // of the root "/repo/src" the prefix is "src/", so "a.c" becomes "src/a.c".
  std::string relative(const std::string& rel_root) const {
    return is_parent ? prefix + rel_root : rel_root.substr(rel_offset);
  }
};

std::unique_ptr<IgnoreRules> load_rules(const fs::path& file) {
  auto rules = std::make_unique<IgnoreRules>(file.parent_path());
  if (!rules->add_file(file) || rules->empty()) return nullptr;
  return rules;
}

// The git folder of a repository top: ".git" itself, or the folder a ".git" file points to.
std::optional<fs::path> git_dir(const fs::path& dir, bool& has_git) {
  const fs::path dot_git = dir / ".git";
  struct stat st {};
  if (::stat(dot_git.c_str(), &st) != 0) return std::nullopt;
  // Set as soon as ".git" exists, even when no git folder can be worked out from it, because the
  // folder still marks the top of a repository.
  has_git = true;
  if (S_ISDIR(st.st_mode)) return dot_git;
  std::ifstream in(dot_git);
  std::string line;
  if (std::getline(in, line) && line.rfind("gitdir:", 0) == 0) {
    const std::string target(trim_end(trim_start(std::string_view(line).substr(7), " \t"), "\r "));
    fs::path p(target);
    // A relative target counts from the folder that holds the ".git" file, not from the working
    // directory.
    return p.is_absolute() ? p : dir / p;
  }
  return std::nullopt;
}

Frame load_frame(const fs::path& dir) {
  Frame f;
  f.ignore = load_rules(dir / ".ignore");
  f.gitignore = load_rules(dir / ".gitignore");
  if (auto gd = git_dir(dir, f.has_git)) f.exclude = load_rules(*gd / "info" / "exclude");
  return f;
}

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  // An empty variable is treated like an unset one.
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

// core.excludesFile from the user's git configuration, else git's default place.
std::optional<fs::path> global_excludes_file() {
  const auto home = env("HOME");
  const fs::path xdg = env("XDG_CONFIG_HOME") ? fs::path(*env("XDG_CONFIG_HOME"))
                       : home                 ? fs::path(*home) / ".config"
                                              : fs::path();
  std::optional<fs::path> configured;
  std::vector<fs::path> configs;
  if (!xdg.empty()) configs.push_back(xdg / "git" / "config");
  if (home) configs.push_back(fs::path(*home) / ".gitconfig");  // read last: it wins
  for (const auto& config : configs) {
    std::ifstream in(config);
    std::string line;
    bool in_core = false;
    while (std::getline(in, line)) {
      std::string t;
      // This copy without blanks serves only to recognise section headers, so "[ core ]" is read
      // as "[core]"; values are taken from the untouched line.
      for (char c : line) {
        if (c != ' ' && c != '\t' && c != '\r') t += c;
      }
      if (!t.empty() && t.front() == '[') {
        // In "[core]" the bracket is found at 5, so 4 characters from position 1 give "core".
        // Without a closing bracket the count is 0 and the section is empty, hence not "core".
        const std::string section = ascii_lower(t.substr(1, t.find(']') == std::string::npos ? 0 : t.find(']') - 1));
        in_core = section == "core";
        continue;
      }
      if (!in_core) continue;
      const auto eq = line.find('=');
      if (eq == std::string::npos) continue;
      const auto trim_entry = [](std::string_view s) { return trim_end(trim_start(s, " \t"), " \t\r"); };
      const std::string key = ascii_lower(trim_entry(std::string_view(line).substr(0, eq)));
      std::string value(trim_entry(std::string_view(line).substr(eq + 1)));
      if (key != "excludesfile" || value.empty()) continue;
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      // Only the "~" is replaced: substr(1) keeps the slash, so "~/x" becomes the home folder
      // followed by "/x".
      if (value.rfind("~/", 0) == 0 && home) value = *home + value.substr(1);
      // Overwrites an earlier value, so the last setting read wins, within one file and across
      // both.
      configured = fs::path(value);
    }
  }
  if (configured) return configured;
  if (!xdg.empty()) return xdg / "git" / "ignore";
  return std::nullopt;
}

using Folder = std::unique_ptr<DIR, int (*)(DIR*)>;

// A folder listing over `fd` (taken over; -1 gives none).
Folder open_folder(int fd) {
  Folder folder(fd >= 0 ? ::fdopendir(fd) : nullptr, ::closedir);
  // On success the stream owns the descriptor and closedir closes it; when fdopendir fails, the
  // descriptor is still ours to close.
  if (!folder && fd >= 0) ::close(fd);
  return folder;
}

// prepare() has to run before run(), which relies on overrides_ and types_ being in place. The
// options and the callback are held by reference and must outlive the object.
class Walker {
 public:
  Walker(const fs::path& root, const WalkOptions& options, const std::function<bool(fs::path)>& visit)
      : root_(root), options_(options), visit_(visit) {}

  void prepare() {
    if (!options_.globs.empty()) {
      overrides_ = std::make_unique<IgnoreRules>(root_);
      for (const auto& glob : options_.globs) {
        std::string error;
        if (!overrides_->add_line(glob, &error)) {
          // The first bad glob ends the walk before anything is visited, unlike a bad line in an
          // ignore file, which is skipped.
          throw WalkError(fmt::format("invalid glob pattern {}: error parsing glob '{}': {}", glob, glob, error));
        }
      }
      // Blank entries and those starting with "#" are accepted but add no pattern; if nothing else
      // was given, the walk goes on as if there were no overrides.
      if (overrides_->empty()) overrides_.reset();
    }
    if (!options_.types.empty()) {
      types_ = std::make_unique<IgnoreRules>(root_);
      for (const auto& name : options_.types) {
        const auto globs = globs_of_type(name);
        if (!globs) {
          throw WalkError(fmt::format("type matcher build failed: unrecognized file type: {}", name));
        }
        for (auto g : *globs) types_->add_line(g);
      }
    }
  }

  void run() {
    root_text_ = root_.native();
    int fd = -1;
    if (options_.root_fd >= 0) {
      // Works on a duplicate, since closing the listing also closes its descriptor and the
      // caller's must stay open.
      fd = ::fcntl(options_.root_fd, F_DUPFD_CLOEXEC, 0);
    } else {
      struct stat st {};
      if (::stat(root_.c_str(), &st) != 0) return;
      if (!S_ISDIR(st.st_mode)) {
        // A file as the root is listed as it is (when it is a regular file).
        struct stat lst {};
        // stat followed links but lstat does not, so a link to a file given as the root is not
        // listed. No ignore rule or type is applied to a root that is a file.
        if (::lstat(root_.c_str(), &lst) == 0 && S_ISREG(lst.st_mode)) visit_(root_);
        return;
      }
      fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    Folder root = open_folder(fd);
    if (!root) return;
    // The parents go on the stack before the root, because ignore_match reads it from the end as
    // deepest first.
    load_parents();
    frames_.push_back(load_frame(root_));
    frames_.back().rel_offset = 0;
    descend(root.get(), root_text_, std::string(), 1);
  }

 private:
  void load_parents() {
    std::error_code ec;
    const fs::path canonical = fs::canonical(root_, ec);
    // If the real path cannot be found, the walk carries on without the rules of the parent
    // folders.
    if (ec) return;
    std::vector<fs::path> chain;
    for (fs::path p = canonical.parent_path(); !p.empty(); p = p.parent_path()) {
      chain.push_back(p);
      // The parent of "/" is "/" again, so without this break the loop would not end.
      if (p == p.root_path()) break;
    }
    // Outermost first, so the frames stack from shallow to deep.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      Frame f = load_frame(*it);
      f.is_parent = true;
      f.prefix = canonical.lexically_relative(*it).generic_string() + "/";
      frames_.push_back(std::move(f));
    }
    parent_count_ = frames_.size();
  }

  void load_global() {
    // Set before loading, so a missing file is looked for only once.
    global_loaded_ = true;
    if (auto file = global_excludes_file()) global_ = load_rules(*file);
  }

  // Ignore files: the deepest match wins within each kind, kinds in order of strength.
  MatchResult ignore_match(const std::string& rel_root, bool is_dir) {
    // Git's own files count only when some folder on the stack is a repository top; ".ignore"
    // files count regardless.
    bool any_git = false;
    for (const auto& f : frames_) any_git = any_git || f.has_git;
    MatchResult m_ignore = MatchResult::None, m_gi = MatchResult::None, m_ex = MatchResult::None;
    bool saw_git = false;
    std::string top_relative;  // relative to the repository top, for the global file
    for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
      const Frame& f = *it;
      if (!f.ignore && !f.gitignore && !f.exclude && !f.has_git) continue;
      std::string rel;
      bool have_rel = false;
      // Works out the path for this frame on first use and reuses it for the frame's other files.
      auto relative = [&]() -> const std::string& {
        if (!have_rel) {
          rel = f.relative(rel_root);
          have_rel = true;
        }
        return rel;
      };
      // The frames come deepest first, so a verdict once found is kept and folders higher up
      // cannot change it.
      if (m_ignore == MatchResult::None && f.ignore) m_ignore = f.ignore->matched(relative(), is_dir);
      if (any_git && !saw_git) {
        if (m_gi == MatchResult::None && f.gitignore) m_gi = f.gitignore->matched(relative(), is_dir);
        if (m_ex == MatchResult::None && f.exclude) m_ex = f.exclude->matched(relative(), is_dir);
        if (f.has_git) top_relative = relative();
      }
      // Updated after the frame's own files were asked: the ".gitignore" at the repository top
      // still counts, those above it do not.
      saw_git = saw_git || f.has_git;
    }
    // A verdict of either sort settles the matter, so "!gen.c" in ".ignore" beats "gen.c" in
    // ".gitignore".
    if (m_ignore != MatchResult::None) return m_ignore;
    if (m_gi != MatchResult::None) return m_gi;
    if (m_ex != MatchResult::None) return m_ex;
    if (any_git) {
      if (!global_loaded_) load_global();
      // The global file has no folder of its own in the tree, so its anchored lines are matched
      // from the top of the repository.
      if (global_) return global_->matched(top_relative.empty() ? rel_root : top_relative, is_dir);
    }
    return MatchResult::None;
  }

  // Whether an entry below the root is skipped.
  bool skip(const std::string& rel_root, std::string_view name, bool is_dir) {
    if (overrides_) {
      // An override's own verdict is inverted: a plain glob admits, a "!" glob excludes.
      const MatchResult m = overrides_->matched(rel_root, is_dir);
      // Returns at once, so a file named by an override is listed even if it is hidden or ignored.
      if (m == MatchResult::Ignore) return false;
      if (m == MatchResult::Whitelist) return true;
      // Once there is a plain glob, files that match none are left out. Folders are not, since
      // matching files may lie below them. With "!" globs alone, the rest goes on to the ignore
      // files.
      if (!is_dir && overrides_->plain_count() > 0) return true;
    }
    bool admitted = false;
    const MatchResult ig = ignore_match(rel_root, is_dir);
    if (ig == MatchResult::Ignore) return true;
    if (ig == MatchResult::Whitelist) admitted = true;
    if (types_ && !is_dir) {
      // Types are tested on files only, or the walk could not reach files inside folders. A match
      // also admits dot names, so ".bashrc" is listed for "sh".
      if (types_->matched(std::string(name), false) == MatchResult::None) return true;
      admitted = true;
    }
    return !admitted && !name.empty() && name.front() == '.';
  }

  // Returns false once the walk must stop.
  bool descend(DIR* dir, const std::string& dir_text, const std::string& rel_dir, size_t depth) {
    // Checked once on entering each folder, not for each entry.
    if (options_.cancel.is_cancelled()) return false;
    // Entries of the root have depth 1, so a limit of 1 lists only the root's own files. Returning
    // true ends this folder but lets its siblings go on.
    if (options_.max_depth && depth > *options_.max_depth) return true;
    while (dirent* e = ::readdir(dir)) {
      const std::string_view name(e->d_name);
      if (name == "." || name == "..") continue;
      unsigned char type = e->d_type;
      // Some file systems do not report the type, so it is asked for here, without following
      // links.
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_FIFO;
      }
      const bool is_dir = type == DT_DIR;
      std::string rel = rel_dir.empty() ? std::string(name) : rel_dir + "/" + std::string(name);
      // An ignored folder is never opened, so a "!" line for a file inside it cannot bring that
      // file back.
      if (skip(rel, name, is_dir)) continue;
      std::string full = dir_text;
      // The root "/" already ends with a slash and must not get a second one.
      if (full.empty() || full.back() != '/') full += '/';
      full += name;
      if (is_dir) {
        // From this folder's descriptor and never through a link: a name swapped for a link since
        // it was listed fails here.
        Folder sub = open_folder(::openat(::dirfd(dir), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!sub) continue;
        Frame f = load_frame(full);
        // The extra 1 is for the slash after the folder's path.
        f.rel_offset = rel.size() + 1;
        frames_.push_back(std::move(f));
        const bool go_on = descend(sub.get(), full, rel, depth + 1);
        // Comes before the stop test, so the frame is removed on both ways out.
        frames_.pop_back();
        if (!go_on) return false;
      } else if (type == DT_REG) {
        // Links, sockets and other special files match neither branch, so they are neither visited
        // nor followed.
        if (!visit_(fs::path(std::move(full)))) return false;
      }
    }
    return true;
  }

  fs::path root_;
  std::string root_text_;
  const WalkOptions& options_;
  const std::function<bool(fs::path)>& visit_;
  // From the outermost parent through the root to the folder being listed.
  std::vector<Frame> frames_;
  size_t parent_count_ = 0;
  std::unique_ptr<IgnoreRules> overrides_;
  std::unique_ptr<IgnoreRules> types_;
  std::unique_ptr<IgnoreRules> global_;
  // Kept apart from global_, because null there can also mean that the file was looked for and
  // gave no rules.
  bool global_loaded_ = false;
};

}  // namespace

// Errors in globs and types are thrown as WalkError, whereas folders that cannot be opened are
// passed over silently.
void walk(const fs::path& root, const WalkOptions& options, const std::function<bool(fs::path)>& visit) {
  Walker walker(root, options, visit);
  walker.prepare();
  walker.run();
}

}  // namespace lumadrift::agent::walker
