/*
 * Judges whether a path may be read or written and answers with nothing, a refusal text, or a
 * ReadBlock whose weak flag leaves the decision to the caller. The checks look at the normalised
 * text of a path and at the place its links lead to, since either alone can miss a protected
 * place. ReadClassifier collects the home forms, private folders and table folders when
 * constructed, and its const methods match against that snapshot. The check_write functions use
 * fixed rules instead of the tables, and check_tool_write adds git folders and the private
 * folders. The check_blocked_path functions accept raw text, turn it into paths and apply the read
 * check before the write check.
 */
#include "agent-core/src/policy/path_policy.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "agent-core/src/policy/credential_content.h"
#include "agent-core/src/policy/toolchain_places.h"
#include "platform/base/ascii.h"
#include "platform/base/utf8.h"

namespace lumadrift::agent::path_policy {
namespace fs = std::filesystem;
namespace {

std::string display(const fs::path& p) { return utf8_or_replacement(p.native()); }

// True only when the last name survives display unchanged. The output is assigned before that
// test, so use it only after a true result.
bool final_utf8_name(const fs::path& p, std::string& name) {
  if (!p.has_filename()) return false;
  name = p.filename().native();
  return display(p.filename()) == name;
}

// ---- git folders ------------------------------------------------------------------------------
// Inside a git folder only what git writes for ordinary work may change; everything else selects
// configuration, hooks, alternates or another folder to read them from (commondir, gitdir) and
// would run code for the user's next git outside. Submodules' folders (modules/<name>, the name
// possibly several folders deep) and linked worktrees' (worktrees/<id>) follow the same rule.
constexpr std::string_view kGitOrdinary[] = {"objects",
                                             "refs",
                                             "logs",
                                             "index",
                                             "HEAD",
                                             "packed-refs",
                                             "ORIG_HEAD",
                                             "FETCH_HEAD",
                                             "MERGE_HEAD",
                                             "MERGE_MSG",
                                             "MERGE_MODE",
                                             "MERGE_RR",
                                             "AUTO_MERGE",
                                             "CHERRY_PICK_HEAD",
                                             "REVERT_HEAD",
                                             "REBASE_HEAD",
                                             "BISECT_LOG",
                                             "BISECT_START",
                                             "BISECT_TERMS",
                                             "BISECT_EXPECTED_REV",
                                             "BISECT_ANCESTORS_OK",
                                             "BISECT_NAMES",
                                             "BISECT_RUN",
                                             "COMMIT_EDITMSG",
                                             "TAG_EDITMSG",
                                             "SQUASH_MSG",
                                             "NOTES_EDITMSG",
                                             "rebase-merge",
                                             "rebase-apply",
                                             "sequencer",
                                             "shallow",
                                             "rr-cache",
                                             "lfs",
                                             "gc.pid",
                                             "gc.log",
                                             "description",
                                             "modules",
                                             "worktrees"};
constexpr std::string_view kGitControl[] = {"config", "config.worktree", "commondir", "gitdir", "hooks", "info"};

bool git_ordinary(std::string_view name) {
  // A lock file is how git replaces the file it names.
  if (name.ends_with(".lock")) name.remove_suffix(5);
  return std::find(std::begin(kGitOrdinary), std::end(kGitOrdinary), name) != std::end(kGitOrdinary);
}
// Used to find where a submodule's name ends, so it needs the control names as well as the
// ordinary ones.
bool git_known(std::string_view name) {
  return git_ordinary(name) || std::find(std::begin(kGitControl), std::end(kGitControl), name) != std::end(kGitControl);
}

// Whether a place inside a git folder (its components below the folder) is outside ordinary work.
bool git_forbidden(const std::vector<std::string>& rest, size_t at) {
  if (at >= rest.size()) return false;
  const std::string& top = rest[at];
  if (!git_ordinary(top)) return true;
  // Of the objects folder only info/alternates is held back, since it points git at further object
  // folders. The prefix test also covers alternates.lock; objects/info/packs passes.
  if (top == "objects") return rest.size() > at + 2 && rest[at + 1] == "info" && rest[at + 2].starts_with("alternates");
  // Skips the worktree's id and judges the rest as a git folder of its own: worktrees/w1/HEAD is
  // ordinary, worktrees/w1/gitdir is not, and worktrees/w1 alone passes.
  if (top == "worktrees") return rest.size() > at + 2 && git_forbidden(rest, at + 2);
  // The first name below modules always belongs to the submodule, even if it is called "config".
  // For modules/libs/zlib/hooks/pre-commit the search passes libs and zlib, stops at hooks and
  // judges from there, which forbids the path.
  if (top == "modules") {
    // The submodule's name ends where a name of a git folder begins.
    for (size_t i = at + 1; i < rest.size(); ++i)
      if (i > at + 1 && git_known(rest[i])) return git_forbidden(rest, i);
  }
  return false;
}

}  // namespace

// Returns the part from ".git" on when it is outside git's ordinary work: /p/.git/hooks/pre-commit
// gives ".git/hooks/pre-commit", /p/.git/refs/heads/main gives nothing. Components are compared as
// text, so the caller passes a path already free of "." and "..".
std::optional<std::string> git_control_place(const fs::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path)
    if (!part.empty() && part != "/") parts.push_back(part.native());
  // Searches from the end, so the innermost ".git" decides alone.
  for (size_t i = parts.size(); i-- > 0;) {
    if (parts[i] != ".git") continue;
    std::string shown = ".git";
    for (size_t j = i + 1; j < parts.size(); ++j) shown += "/" + parts[j];
    // The ".git" itself: a file there names the folder git uses.
    if (i + 1 == parts.size()) return shown;
    std::vector<std::string> rest(parts.begin() + static_cast<std::ptrdiff_t>(i) + 1, parts.end());
    if (git_forbidden(rest, 0)) return shown;
    return std::nullopt;
  }
  return std::nullopt;
}

// Wider than git_control_place: every path with a ".git" component counts, ordinary places and the
// ".git" itself included.
bool inside_git_folder(const fs::path& path) {
  for (const auto& part : path)
    if (part == ".git") return true;
  return false;
}

namespace {

// Expects a normalised path and returns the first refusal in a fixed order: system folders,
// process entries, home files, repository paths. The shown text goes into messages only and has no
// part in the decision.
std::optional<std::string> write_rules(const fs::path& normal, const std::string& shown,
                                       const std::vector<fs::path>& home_forms) {
  const std::string text = display(normal);
  // The closing slash keeps /etcetera from matching "/etc/". The bare /etc doesn't match either,
  // which is why check_write_into tests these folders in a form of its own.
  static constexpr std::string_view system_dirs[] = {"/etc/", "/usr/", "/bin/", "/sbin/", "/System/", "/Library/"};
  for (std::string_view d : system_dirs)
    if (text.starts_with(d)) return fmt::format("Write blocked: protected system directory ({})", shown);
  if (is_process_private(normal)) return fmt::format("Write blocked: {} ({})", kProcessPrivateLabel, shown);

  for (const fs::path& h : home_forms) {
    if (!starts_with_path(normal, h) || normal == h) continue;
    std::string rest = display(normal.lexically_relative(h));
    for (std::string_view entry : kProtectedHomeEntries) {
      // Comparing without the slash also protects the folder itself: both ~/.ssh and ~/.ssh/config
      // are refused. An entry without a slash acts as a plain text prefix, so ~/.bashrc.d/a is
      // refused too.
      std::string_view bare = entry.ends_with('/') ? entry.substr(0, entry.size() - 1) : entry;
      if (rest == bare || std::string_view(rest).starts_with(entry))
        return fmt::format("Write blocked: protected user file (~/{})", entry);
    }
  }

  // Stricter than git_control_place, which treats objects, refs, HEAD and index as ordinary; a
  // write to them is refused here.
  static constexpr std::string_view repo[] = {".git/hooks/",   ".git/hooks",   ".git/config",
                                              ".git/objects/", ".git/objects", ".git/refs/",
                                              ".git/refs",     ".git/HEAD",    ".git/index"};
  std::string_view t = text;
  for (std::string_view entry : repo) {
    // Without its slash the entry can be tested as whole components at the end or in the middle of
    // the text: /p/.git/config matches, /p/my.git/config doesn't.
    std::string bare(entry.ends_with('/') ? entry.substr(0, entry.size() - 1) : entry);
    bool hit = t == bare || t.ends_with("/" + bare) || t.find("/" + bare + "/") != std::string_view::npos ||
               t.starts_with(entry) || t.starts_with("/" + std::string(entry));
    if (hit) return fmt::format("Write blocked: protected repository path ({})", entry);
  }
  // Catches what the list above leaves out, such as the ".git" itself, .git/info/exclude or the
  // hooks of a submodule.
  if (auto place = git_control_place(normal))
    return fmt::format("Write blocked: protected repository path ({})", *place);
  return std::nullopt;
}

}  // namespace

// For a file below ~/.ssh this reads "Read blocked: cloud and tool credentials (~/.ssh)".
std::string ReadBlock::message() const { return fmt::format("Read blocked: {} ({})", label, matched); }

namespace {

using EntryFolders = std::unordered_map<const DenyEntry*, std::vector<EntryFolder>>;

// Stores the last non-empty name beside the folder as a quick filter for in_folder; for
// ~/.config/gcloud it is "gcloud". Skipping empty components matters for a trailing slash, which
// would otherwise give an empty name.
EntryFolder entry_folder(fs::path folder) {
  std::string last;
  for (const auto& part : folder)
    if (!part.empty()) last = part.native();
  return {std::move(folder), std::move(last)};
}

// Every name of a folder a path lies in is part of the path's text.
bool in_folder(const fs::path& path, const EntryFolder& entry) {
  // A cheap text search that rules out most paths before the component comparison. It may hit by
  // chance, as "gcloud" does in /tmp/gcloud-notes, so the comparison below still decides.
  if (path.native().find(entry.last_name) == std::string::npos) return false;
  return starts_with_path(path, entry.folder);
}

// Keys are the addresses of entries in the two tables. A home-relative entry gets one folder per
// home form, so two if the home folder is reached through a link. File-name kinds get none, as
// they are matched by name.
EntryFolders build_entry_folders(const std::vector<fs::path>& home) {
  EntryFolders folders;
  for (const auto* groups : {&read_groups(), &write_ask_groups()}) {
    for (const auto& g : *groups) {
      if (!is_active(g)) continue;
      for (const auto& e : g.entries) {
        if (e.kind == EntryKind::Absolute) {
          folders[&e].push_back(entry_folder(fs::path(e.pattern)));
        } else if (e.kind == EntryKind::HomeRelative) {
          auto& list = folders[&e];
          // A pattern that begins with a slash would replace the home folder in this join, which
          // is why entry_match exempts such patterns from its home test.
          for (const fs::path& h : home) list.push_back(entry_folder(h / fs::path(e.pattern)));
        }
      }
    }
  }
  return folders;
}

// The tables of the last home folder forms seen; a different home builds new ones.
std::shared_ptr<const EntryFolders> entry_folders_for(const std::vector<fs::path>& home) {
  // The result is shared between classifiers because it depends only on the home forms and the
  // constant tables. Each classifier holds its own shared_ptr, so replacing the cached map leaves
  // those in use intact.
  static std::mutex mutex;
  static std::vector<fs::path> last_home;
  static std::shared_ptr<const EntryFolders> last;
  {
    std::lock_guard lock(mutex);
    if (last && last_home == home) return last;
  }
  // Built outside the lock so that other threads needn't wait. Two threads may then build at once;
  // for the same home their maps have equal content, and the later one stays cached.
  auto built = std::make_shared<const EntryFolders>(build_entry_folders(home));
  std::lock_guard lock(mutex);
  last_home = home;
  last = built;
  return built;
}

}  // namespace

// Without a home folder, home_ stays empty and the home-relative entries match nothing. Otherwise
// it holds the folder as configured and, if different, its canonical form, so a path matches
// whichever way it is spelled. home_ must be complete before the entry folders are fetched from
// it.
ReadClassifier::ReadClassifier() {
  if (auto h = home_dir()) {
    home_.push_back(*h);
    if (auto c = canonical_of(*h); c && *c != *h) home_.push_back(*c);
  }
  entry_folders_ = entry_folders_for(home_);
  // The canonical forms are read from the disk for every classifier: a link may change.
  for (const auto* groups : {&read_groups(), &write_ask_groups()}) {
    for (const auto& g : *groups) {
      if (!is_active(g)) continue;
      for (const auto& e : g.entries)
        if (e.kind == EntryKind::Absolute)
          absolute_rules_.emplace_back(std::string(e.pattern), canonical_of(fs::path(e.pattern)));
    }
  }
  // Each private folder and exception also in its physical form: a path is judged after
  // resolution, and a data folder below a linked home must still match.
  auto with_physical = [](std::vector<fs::path> list) {
    // The count is fixed before the loop because the list grows in it; the appended physical forms
    // needn't be resolved again.
    const size_t registered = list.size();
    for (size_t i = 0; i < registered; ++i) {
      fs::path physical = resolve_physical(list[i], true);
      if (std::find(list.begin(), list.end(), physical) == list.end()) list.push_back(std::move(physical));
    }
    return list;
  };
  private_dirs_ = with_physical(private_dirs());
  private_exceptions_ = with_physical(private_exceptions());
  // Needs private_dirs_ with its physical forms already added, or paths judged after resolution
  // would miss them.
  for (const fs::path& dir : private_dirs_) private_folders_.push_back(entry_folder(dir));
}

std::optional<ReadBlock> ReadClassifier::private_match(const fs::path& path) const {
  for (const EntryFolder& folder : private_folders_) {
    if (!in_folder(path, folder)) continue;
    const fs::path& dir = folder.folder;
    bool excepted = false;
    for (const fs::path& ex : private_exceptions_)
      if (starts_with_path(ex, dir) && starts_with_path(path, ex)) excepted = true;
    if (excepted) continue;
    return ReadBlock{display(dir), std::string(kAppDataLabel), false};
  }
  return std::nullopt;
}

// Entries without folders, such as file-name kinds, get a shared empty vector, so callers can loop
// without a test. It is static because a reference is returned.
const std::vector<EntryFolder>& ReadClassifier::entry_folders(const DenyEntry& e) const {
  static const std::vector<EntryFolder> none;
  auto it = entry_folders_->find(&e);
  return it == entry_folders_->end() ? none : it->second;
}

// Works out once per path what would otherwise be repeated for every table entry. The name stays
// unset for a path without a last name or with one that isn't valid UTF-8, and the file-name kinds
// then can't match.
ReadClassifier::PathFacts ReadClassifier::facts_of(const fs::path& path) const {
  PathFacts facts{path, false, std::nullopt};
  for (const fs::path& h : home_) facts.below_home = facts.below_home || starts_with_path(path, h);
  std::string name;
  if (final_utf8_name(path, name)) facts.name = std::move(name);
  return facts;
}

// Returns a block with an empty label and weak off; the caller knows the group and fills these in.
// For folder entries the matched text is the table's pattern, not the path asked about.
std::optional<ReadBlock> ReadClassifier::entry_match(const DenyEntry& e, const PathFacts& facts) const {
  const fs::path& path = facts.path;
  switch (e.kind) {
    case EntryKind::HomeRelative:
      // Each of its folders is a home form joined with the entry: a path below none of the homes
      // lies in none of them.
      if (!facts.below_home && !e.pattern.starts_with('/')) return std::nullopt;
      for (const EntryFolder& folder : entry_folders(e))
        if (in_folder(path, folder)) return ReadBlock{"~/" + std::string(e.pattern), {}, false};
      return std::nullopt;
    case EntryKind::Absolute: {
      for (const EntryFolder& folder : entry_folders(e))
        if (in_folder(path, folder)) return ReadBlock{std::string(e.pattern), {}, false};
      // The canonical form counts when part of the listed path is a link: the resolved path no
      // longer begins with the pattern's text. A file that was missing at construction has no
      // canonical form and is skipped.
      for (const auto& [pattern, canon] : absolute_rules_)
        if (pattern == e.pattern && canon && starts_with_path(path, *canon))
          return ReadBlock{std::string(e.pattern), {}, false};
      return std::nullopt;
    }
    case EntryKind::FileName: {
      if (facts.name && *facts.name == e.pattern) return ReadBlock{*facts.name, {}, false};
      return std::nullopt;
    }
    case EntryKind::FileNamePrefix: {
      if (!facts.name) return std::nullopt;
      const std::string& name = *facts.name;
      // The name must be longer than the prefix, so ".env." alone doesn't match. Exceptions
      // compare the whole name: .env.example passes, .env.example.bak is blocked.
      if (!name.starts_with(e.pattern) || name.size() <= e.pattern.size()) return std::nullopt;
      for (auto ex : e.exceptions)
        if (name == ex) return std::nullopt;
      return ReadBlock{name, {}, false};
    }
  }
  return std::nullopt;
}

// Judges one form of a path without resolving it, so it expects a normalised or physical path.
// Process entries and private folders come first and end the search, then the tables, and last the
// general rule for hidden home places.
std::optional<ReadBlock> ReadClassifier::classify_lexical(const fs::path& path) const {
  if (is_process_private(path)) return ReadBlock{display(path), std::string(kProcessPrivateLabel), false};
  if (auto p = private_match(path)) return p;
  const PathFacts facts = facts_of(path);
  std::optional<ReadBlock> kept;
  for (const auto& g : read_groups()) {
    if (!is_active(g)) continue;
    // Once a weak match is kept, only strong groups are still tried, so a weak label can't hide a
    // later strong one and the first weak one stays.
    if (kept && !(kept->weak && !g.weak)) continue;
    for (const auto& e : g.entries) {
      if (auto m = entry_match(e, facts)) {
        m->label = std::string(g.label);
        m->weak = g.weak;
        kept = std::move(m);
        break;
      }
    }
    if (kept && !kept->weak) return kept;
  }
  // The general rule applies only when no group matched, so a more precise label is never replaced
  // by it.
  if (!kept && facts.below_home) kept = home_private_match(path);
  return kept;
}

// Reports, weakly, a path whose first name below the home folder starts with a dot or is "snap":
// ~/.foo/bar is reported as such, ~/Documents/x is not.
std::optional<ReadBlock> ReadClassifier::home_private_match(const fs::path& path) const {
  for (const fs::path& h : home_) {
    if (!starts_with_path(path, h) || path == h) continue;
    const fs::path rest = path.lexically_relative(h);
    if (rest.empty() || *rest.begin() == "..") continue;
    const std::string first = rest.begin()->native();
    // Returns instead of trying the next home form: the first form that contains the path settles
    // the question.
    if (!first.starts_with('.') && first != "snap") return std::nullopt;
    if (sandbox::in_toolchain_place(rest)) return std::nullopt;
    // The program's own readable parts (its skills) are its to show.
    for (const fs::path& ex : private_exceptions_)
      if (starts_with_path(path, ex)) return std::nullopt;
    return ReadBlock{"~/" + display(rest), std::string(kHomePrivateLabel), true};
  }
  return std::nullopt;
}

// Comparing labels is enough, since home_private_match is the only place that gives a block this
// one.
bool home_private_only(const ReadBlock& block) { return block.label == kHomePrivateLabel; }

bool ReadClassifier::walk_skips(const fs::path& path, bool base_private) const {
  auto block = classify_lexical(path);
  if (block && !(base_private && home_private_only(*block))) return true;
  return sandbox::credential_config_with_secret(path);
}

// Gives the base_private value for walk_skips. It resolves the folder, so a link into a hidden
// home place counts as well.
bool ReadClassifier::walk_base_private(const fs::path& folder) const {
  auto block = classify(folder);
  return block && home_private_only(*block);
}

std::optional<ReadBlock> ReadClassifier::classify(const fs::path& path) const {
  fs::path lexical = normalize_path(path);
  std::optional<fs::path> physical = resolve_existing(path);
  // When both forms are equal, the second round of matching is spared.
  if (physical && *physical == lexical) physical.reset();
  auto lex = classify_lexical(lexical);
  auto phys = physical ? classify_lexical(*physical) : std::nullopt;
  // The text form wins unless it is clear, or weak while the physical one is strong. A project
  // link "notes" to a file in ~/.ssh has no match by text and takes the strong block of its
  // target.
  auto block = !lex ? phys : (lex->weak && phys && !phys->weak) ? phys : lex;
  // A registry's or client's configuration is a secret only when it holds a credential.
  if ((!block || home_private_only(*block)) && sandbox::credential_config_with_secret(physical.value_or(lexical)))
    return ReadBlock{display(lexical.filename()), std::string(kCredentialConfigLabel), true};
  return block;
}

// Same order as classify_lexical but with the write table and without the general home rule. The
// first match is returned at once, as there are no weak ones to outrank.
std::optional<ReadBlock> ReadClassifier::write_lexical(const fs::path& path) const {
  if (is_process_private(path)) return ReadBlock{display(path), std::string(kProcessPrivateLabel), false};
  if (auto p = private_match(path)) return p;
  const PathFacts facts = facts_of(path);
  for (const auto& g : write_ask_groups()) {
    if (!is_active(g)) continue;
    for (const auto& e : g.entries) {
      if (auto m = entry_match(e, facts)) {
        m->label = std::string(g.label);
        return m;
      }
    }
  }
  return std::nullopt;
}

// The text form is tried first; if it matches, the disk needn't be read.
std::optional<ReadBlock> ReadClassifier::classify_write(const fs::path& path) const {
  fs::path lexical = normalize_path(path);
  if (auto w = write_lexical(lexical)) return w;
  // The file the write would reach, a final link followed even when its target does not exist yet.
  fs::path physical = resolve_physical(path, true);
  if (physical != lexical) return write_lexical(physical);
  return std::nullopt;
}

// Answers for a write that may land anywhere below the folder. The made-up child "x" covers a
// folder that lies inside a listed place; the loops cover the reverse, a folder that contains one.
// For ~/.config the child matches nothing, yet ~/.config/gcloud lies below it, so the answer is a
// block.
std::optional<ReadBlock> ReadClassifier::classify_write_into(const fs::path& folder) const {
  if (auto block = classify_write(folder / "x")) return block;
  for (const fs::path& form : {normalize_path(folder), resolve_physical(folder, true)}) {
    for (const fs::path& dir : private_dirs_)
      if (starts_with_path(dir, form)) return ReadBlock{display(dir), std::string(kAppDataLabel), false};
    for (const auto& g : write_ask_groups()) {
      if (!is_active(g)) continue;
      for (const auto& e : g.entries)
        for (const auto& [place, last_name] : entry_folders(e))
          if (starts_with_path(place, form)) return ReadBlock{display(place), std::string(g.label), false};
    }
  }
  return std::nullopt;
}

// Refuses strong matches only. A weak one gives nothing here, and a caller that wants to ask about
// it uses classify_read.
std::optional<std::string> check_read(const fs::path& path) {
  auto block = ReadClassifier().classify(path);
  if (!block || block->weak) return std::nullopt;
  return block->message();
}

// Constructs a classifier per call, so newly registered folders and changed links are taken into
// account. To judge many paths, keep one classifier instead.
std::optional<ReadBlock> classify_read(const fs::path& path) { return ReadClassifier().classify(path); }

// The home folder is normalised first because write_rules compares it with normalised paths; a
// HOME with ".." in it would otherwise never match.
std::optional<std::string> check_write(const fs::path& path) {
  std::vector<fs::path> home_forms;
  if (auto h = home_dir()) {
    home_forms.push_back(normalize_path(*h));
    if (auto c = canonical_of(*h); c && *c != home_forms.front()) home_forms.push_back(*c);
  }
  fs::path lexical = normalize_path(path);
  if (auto refusal = write_rules(lexical, display(path), home_forms)) return refusal;
  // The physical destination: a link inside the project must not lead a write to a protected file.
  fs::path physical = resolve_physical(path, true);
  // The message names the physical destination, since the path as given doesn't show why it was
  // refused.
  if (physical != lexical) return write_rules(physical, display(physical), home_forms);
  return std::nullopt;
}

// Refuses a folder that is protected or that contains something protected. For "/" the child "/x"
// passes check_write, but /etc lies below "/", so the answer is the refusal for /etc.
std::optional<std::string> check_write_into(const fs::path& folder) {
  if (auto refusal = check_write(folder / "x")) return refusal;
  std::vector<fs::path> home_forms;
  if (auto h = home_dir()) {
    home_forms.push_back(normalize_path(*h));
    if (auto c = canonical_of(*h); c && *c != home_forms.front()) home_forms.push_back(*c);
  }
  // No closing slashes here: these are compared as paths, in the direction "does the system folder
  // lie under the given one".
  static constexpr std::string_view system_dirs[] = {"/etc", "/usr", "/bin", "/sbin", "/System", "/Library"};
  for (const fs::path& form : {normalize_path(folder), resolve_physical(folder, true)}) {
    for (std::string_view d : system_dirs)
      if (starts_with_path(fs::path(d), form)) return write_rules(fs::path(d) / "x", std::string(d), home_forms);
    // With /home or the home folder itself as the target, .bashrc stands for the protected files
    // below it; write_rules is called on it to produce the usual message.
    for (const fs::path& h : home_forms)
      if (starts_with_path(h, form)) return write_rules(h / ".bashrc", display(h / ".bashrc"), home_forms);
  }
  return std::nullopt;
}

// The strictest write check: check_write first, then all git folders, then the program's private
// folders. Each step looks at both the text and the physical form.
std::optional<std::string> check_tool_write(const fs::path& path) {
  if (auto refusal = check_write(path)) return refusal;
  // The file tools do none of git's work: nothing in a git folder is theirs to write.
  for (const fs::path& form : {normalize_path(path), resolve_physical(path, true)})
    if (inside_git_folder(form)) return fmt::format("Write blocked: protected repository path ({})", display(form));
  // The program's own files change only through the program.
  const ReadClassifier classifier;
  // Only private_match is asked, so places in the write table don't refuse here, and folders
  // registered as exceptions pass this step.
  for (const fs::path& form : {normalize_path(path), resolve_physical(path, true)}) {
    if (auto own = classifier.private_match(form)) return "Write blocked: " + own->label + " (" + own->matched + ")";
  }
  return std::nullopt;
}

std::optional<std::string> check_blocked_path(std::string_view text) {
  text = trim(text);
  if (text.empty() || text.size() > 4096) return std::nullopt;
  // Text that doesn't begin like a path gets no judgement. A bare "notes.txt" passes here;
  // check_blocked_path_in is the one that handles such names.
  if (!(text.starts_with("/") || text.starts_with("~/") || text.starts_with("./") || text.starts_with("../")))
    return std::nullopt;
  fs::path path(text);
  if (text.starts_with("~/")) {
    // "~//x" is the home folder's x: joining "/x" would replace the home folder with the root.
    std::string_view rest = text.substr(2);
    while (rest.starts_with("/")) rest.remove_prefix(1);
    // Without a home folder the path keeps its literal "~" and is judged as a relative path.
    if (auto h = home_dir()) path = *h / fs::path(rest);
  }
  // Reading is checked first, so a path that fails both checks gets the read message.
  if (auto r = check_read(path)) return r;
  return check_write(path);
}

namespace {

// The scheme of "scheme://rest" (letters first, then letters, digits, "+", "-", "."), if any.
std::optional<std::string_view> address_scheme(std::string_view text) {
  const size_t colon = text.find("://");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const std::string_view scheme = text.substr(0, colon);
  // The casts are required: the character functions are undefined for negative values, which a
  // plain char can hold for bytes above 127.
  if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return std::nullopt;
  for (char c : scheme)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
  return scheme;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The local path of a "file://" address: an empty or "localhost" host, the path percent-decoded.
std::optional<std::string> file_address_path(std::string_view text) {
  std::string_view rest = text.substr(text.find("://") + 3);
  const size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view host = rest.substr(0, slash);
  if (!host.empty() && ascii_lower(host) != "localhost") return std::nullopt;
  rest.remove_prefix(slash);
  // Cut before decoding, so that an encoded "%3F" stays in the path as a question mark instead of
  // ending it.
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::string out;
  for (size_t i = 0; i < rest.size(); ++i) {
    // Needs two characters after the percent sign. "%2F" gives 2 * 16 + 15 = 47, a slash; an
    // incomplete or invalid sequence such as "%zz" is copied as it stands.
    if (rest[i] == '%' && i + 2 < rest.size()) {
      const int hi = hex_value(rest[i + 1]), lo = hex_value(rest[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(rest[i]);
  }
  return out;
}

std::optional<std::string> check_read_then_write(const fs::path& path) {
  if (auto r = check_read(path)) return r;
  return check_write(path);
}

}  // namespace

// Sorts the text into three cases: an address, a path from the root or home, and a name relative
// to a folder the caller knows. Only "file" addresses are judged; other schemes name no local file
// and give nothing.
std::optional<std::string> check_blocked_path_in(std::string_view text, const std::vector<fs::path>& bases) {
  text = trim(text);
  if (text.empty() || text.size() > 4096) return std::nullopt;
  if (auto scheme = address_scheme(text)) {
    if (ascii_lower(*scheme) != "file") return std::nullopt;
    auto path = file_address_path(text);
    // The decoded path begins with a slash, so check_blocked_path accepts it as a path. A remote
    // host gave no path and isn't judged.
    return path ? check_blocked_path(*path) : std::nullopt;
  }
  if (text.starts_with("/") || text.starts_with("~/")) return check_blocked_path(text);
  // The server resolves the text against a folder of its own, and which one it takes is its
  // business: every folder it may take is judged.
  if (bases.empty()) return check_read_then_write(fs::path(text));
  // One refused combination is enough. With the bases /p and /etc, the text "shadow" passes for
  // the first and is refused for the second.
  for (const fs::path& base : bases)
    if (auto refusal = check_read_then_write(base / fs::path(text))) return refusal;
  return std::nullopt;
}

}  // namespace lumadrift::agent::path_policy
