/*
 * Turns a path into the forms the policy compares: a text-only normal form, and the physical form
 * found by walking the path name by name and following links. The public resolving functions all
 * go through resolve_physical, which consults the thread's memo and otherwise starts
 * walk_physical, which reads each name through look_up. A ResolutionMemo scope puts that memo in
 * place; without one, every call reads the disk anew.
 */
#include "agent-core/src/policy/path_algebra.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumadrift::agent::path_policy {
namespace fs = std::filesystem;
namespace {

// What one decision has read from the file system (see ResolutionMemo).
struct Memo {
  // The target means something only when target_read is true; a link whose target could not be
  // read has link set and target_read clear.
  struct Name {
    bool present = false;
    bool link = false;
    bool target_read = false;
    fs::path target;
  };
  std::unordered_map<std::string, Name> names;
  std::unordered_map<std::string, std::optional<fs::path>> canonical;
  std::unordered_map<std::string, fs::path> resolved[2];  // by follow_final_link
};
// One pointer per thread, so the memo needs no lock. Null means that no ResolutionMemo lives on
// this thread.
thread_local Memo* memo = nullptr;

// One name as lstat and readlink see it.
Memo::Name look_up(const fs::path& name) {
  if (memo) {
    if (auto it = memo->names.find(name.native()); it != memo->names.end()) return it->second;
  }
  Memo::Name out;
  struct stat st {};
  // lstat describes the link itself, where stat would describe what it points to. Any error counts
  // as an absent name.
  if (::lstat(name.c_str(), &st) == 0) {
    out.present = true;
    out.link = S_ISLNK(st.st_mode);
    if (out.link) {
      std::error_code ec;
      out.target = fs::read_symlink(name, ec);
      out.target_read = !ec;
    }
  }
  // Absent names are remembered too, so a name created during the scope stays absent for it.
  if (memo) memo->names.emplace(name.native(), out);
  return out;
}

}  // namespace

std::optional<fs::path> canonical_of(const fs::path& p) {
  if (memo) {
    if (auto it = memo->canonical.find(p.native()); it != memo->canonical.end()) return it->second;
  }
  std::error_code ec;
  std::optional<fs::path> c = fs::canonical(p, ec);
  // Turns a failure, such as a missing file, into "nothing" instead of an empty path. The failure
  // is remembered like a result.
  if (ec) c.reset();
  if (memo) memo->canonical.emplace(p.native(), c);
  return c;
}

std::optional<fs::path> home_dir() {
  // An empty HOME counts as unset and falls through to the password database.
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h);
  struct passwd pw {};
  struct passwd* result = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir &&
      *result->pw_dir)
    return fs::path(result->pw_dir);
  return std::nullopt;
}

// Works through the components with a stack: "/a/./b/../../../c" keeps a, then a and b, drops
// both, ignores the third "..", and ends as /c. A relative "../x" becomes "x".
fs::path normalize_path(const fs::path& path) {
  fs::path root = path.root_path();
  std::vector<fs::path> kept;
  for (const auto& part : path.relative_path()) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(part);
  }
  fs::path out = root;
  for (const auto& k : kept) out /= k;
  return out;
}

bool is_process_private(const fs::path& path) {
  // Every path a search lists passes here: most are ruled out by their first name, unsplit.
  std::string_view text = path.native();
  if (text.empty() || text.front() != '/') return false;
  while (!text.empty() && text.front() == '/') text.remove_prefix(1);
  const std::string_view first = text.substr(0, text.find('/'));
  if (first != "proc" && first != "sys") return false;
  std::vector<std::string> parts;
  for (const auto& part : path.relative_path()) {
    if (!part.empty()) parts.push_back(part.native());
    // Five components are enough for the tests below, whose highest index is 4, so a deep path
    // isn't split to its end.
    if (parts.size() > 5) break;
  }
  if (!path.is_absolute() || parts.empty()) return false;
  if (parts[0] == "sys") return parts.size() >= 2 && parts[1] == "firmware";
  // The second component is not examined, so /proc/self/environ and /proc/12/environ are judged
  // alike.
  if (parts[0] != "proc" || parts.size() < 3) return false;
  static constexpr std::string_view entries[] = {"environ", "mem", "cmdline", "fd", "root", "cwd", "map_files"};
  auto private_entry = [](const std::string& name) {
    return std::find(std::begin(entries), std::end(entries), name) != std::end(entries);
  };
  if (private_entry(parts[2])) return true;
  // In /proc/12/task/34/mem the parts are proc, 12, task, 34 and mem, which puts the entry at
  // index 4.
  return parts.size() >= 5 && parts[2] == "task" && private_entry(parts[4]);
}

// Only the scope that finds no memo creates one and later deletes it. Scopes must therefore end on
// their own thread and in reverse order, as local variables do.
ResolutionMemo::ResolutionMemo() : owner_(memo == nullptr) {
  if (owner_) memo = new Memo();
}

ResolutionMemo::~ResolutionMemo() {
  if (!owner_) return;
  delete memo;
  memo = nullptr;
}

namespace {

fs::path walk_physical(const fs::path& input, bool follow_final_link);

}  // namespace

fs::path resolve_physical(const fs::path& input, bool follow_final_link) {
  if (input.empty()) return input;
  // A relative path is not remembered, because its result depends on the current folder at the
  // time of the call.
  if (!memo || !input.is_absolute()) return walk_physical(input, follow_final_link);
  auto& known = memo->resolved[follow_final_link ? 1 : 0];
  if (auto it = known.find(input.native()); it != known.end()) return it->second;
  fs::path out = walk_physical(input, follow_final_link);
  known.emplace(input.native(), out);
  return out;
}

namespace {

// Suppose /p/link points to /srv/d. Walking "/p/link/../x" replaces the link, steps back from
// /srv/d to /srv and gives /srv/x, while the text-only form gives /p/x.
fs::path walk_physical(const fs::path& input, bool follow_final_link) {
  fs::path start = input;
  if (!start.is_absolute()) {
    std::error_code ec;
    start = fs::absolute(input, ec);
    if (ec) return normalize_path(input);
  }
  // The components still to walk, the next one at the back.
  std::vector<std::string> todo;
  for (const auto& part : start.relative_path()) todo.push_back(part.native());
  // Reversed, so that taking the next name is a pop_back and a link's target can be pushed on top
  // of what remains.
  std::reverse(todo.begin(), todo.end());
  fs::path done("/");
  bool present = true;  // below a missing name nothing can be a link
  int links = 0;
  // Kept as written, ".." included: after such an entry only the kernel knows where ".." leads.
  auto rest_as_written = [&](fs::path out) {
    for (auto it = todo.rbegin(); it != todo.rend(); ++it)
      if (!it->empty()) out /= *it;
    return out;
  };
  while (!todo.empty()) {
    std::string part = std::move(todo.back());
    todo.pop_back();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // The names walked so far have their links replaced already, so the textual parent is the
      // real one. The parent of "/" is "/", so the walk can't leave the root.
      done = done.parent_path();
      continue;
    }
    fs::path next = done / part;
    if (!present) {
      done = std::move(next);
      continue;
    }
    // Must come before look_up, so that the links among these entries are never followed.
    if (is_process_private(next)) return rest_as_written(next);
    const Memo::Name name = look_up(next);
    if (!name.present) {
      present = false;
      done = std::move(next);
      continue;
    }
    // Trailing slashes and "." don't count as further names, so "link/." still ends in the link.
    const bool last = std::all_of(todo.begin(), todo.end(), [](const std::string& p) { return p.empty() || p == "."; });
    if (name.link && (!last || follow_final_link)) {
      const fs::path& target = name.target;
      // Past the kernel's own limit the open fails; the path is judged as written.
      if (!name.target_read || ++links > 40) return rest_as_written(next);
      // A relative target continues from the folder that holds the link, which is what done still
      // names; an absolute one starts again at the root.
      if (target.is_absolute()) done = "/";
      std::vector<std::string> inner;
      for (const auto& p : target.relative_path()) inner.push_back(p.native());
      todo.insert(todo.end(), inner.rbegin(), inner.rend());
      continue;
    }
    done = std::move(next);
  }
  return done;
}

}  // namespace

std::optional<fs::path> resolve_existing(const fs::path& path) {
  if (path.empty()) return std::nullopt;
  return resolve_physical(path, true);
}

fs::path resolve_deepest(const fs::path& path) { return resolve_physical(path, true); }

std::optional<fs::path> physical_path(const fs::path& path, bool follow_final_link) {
  if (path.empty()) return std::nullopt;
  return resolve_physical(path, follow_final_link);
}

std::optional<fs::path> grant_path(const fs::path& path) {
  if (!path.is_absolute()) return std::nullopt;
  // Where the kernel goes: "link/.." leaves the link's target, not the link.
  return resolve_physical(path, true);
}

// Compares whole names, so /home/u/.ssh2 does not lie under /home/u/.ssh. A path lies under
// itself, and an empty prefix matches every path.
bool starts_with_path(const fs::path& path, const fs::path& prefix) {
  auto p = path.begin();
  for (auto q = prefix.begin(); q != prefix.end(); ++q) {
    if (q->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *q) return false;
    ++p;
  }
  return true;
}

}  // namespace lumadrift::agent::path_policy
