#include "agent-core/src/policy/path_policy.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "agent-core/src/sandbox/toolchain_places.h"
#include "platform/base/ascii.h"
#include "platform/base/utf8.h"

namespace lumadrift::agent::path_policy {
namespace fs = std::filesystem;
namespace {

struct Lists {
  std::shared_mutex mutex;
  std::vector<fs::path> dirs;
  std::vector<fs::path> exceptions;
};

Lists& lists() {
  static Lists* const instance = new Lists();
  return *instance;
}

fs::path normalise_registered(const fs::path& dir) {
  std::error_code ec;
  auto absolute = fs::absolute(dir, ec);
  return normalize_path(ec ? dir : absolute);
}

void add(std::vector<fs::path>& list, const fs::path& dir) {
  auto path = normalise_registered(dir);
  std::unique_lock lock(lists().mutex);
  if (std::find(list.begin(), list.end(), path) == list.end()) list.push_back(std::move(path));
}

// What one decision has read from the file system (see ResolutionMemo).
struct Memo {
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
thread_local Memo* memo = nullptr;

// One name as lstat and readlink see it.
Memo::Name look_up(const fs::path& name) {
  if (memo) {
    if (auto it = memo->names.find(name.native()); it != memo->names.end()) return it->second;
  }
  Memo::Name out;
  struct stat st {};
  if (::lstat(name.c_str(), &st) == 0) {
    out.present = true;
    out.link = S_ISLNK(st.st_mode);
    if (out.link) {
      std::error_code ec;
      out.target = fs::read_symlink(name, ec);
      out.target_read = !ec;
    }
  }
  if (memo) memo->names.emplace(name.native(), out);
  return out;
}

std::optional<fs::path> canonical_of(const fs::path& p) {
  if (memo) {
    if (auto it = memo->canonical.find(p.native()); it != memo->canonical.end()) return it->second;
  }
  std::error_code ec;
  std::optional<fs::path> c = fs::canonical(p, ec);
  if (ec) c.reset();
  if (memo) memo->canonical.emplace(p.native(), c);
  return c;
}

std::string display(const fs::path& p) { return utf8_or_replacement(p.native()); }

bool final_utf8_name(const fs::path& p, std::string& name) {
  if (!p.has_filename()) return false;
  name = p.filename().native();
  return display(p.filename()) == name;
}

DenyEntry home(std::string_view p) { return {EntryKind::HomeRelative, p, {}}; }
DenyEntry absolute(std::string_view p) { return {EntryKind::Absolute, p, {}}; }
DenyEntry file(std::string_view p) { return {EntryKind::FileName, p, {}}; }

std::vector<DenyEntry> homes(std::initializer_list<std::string_view> ps) {
  std::vector<DenyEntry> out;
  for (auto p : ps) out.push_back(home(p));
  return out;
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
bool git_known(std::string_view name) {
  return git_ordinary(name) || std::find(std::begin(kGitControl), std::end(kGitControl), name) != std::end(kGitControl);
}

// Whether a place inside a git folder (its components below the folder) is outside ordinary work.
bool git_forbidden(const std::vector<std::string>& rest, size_t at) {
  if (at >= rest.size()) return false;
  const std::string& top = rest[at];
  if (!git_ordinary(top)) return true;
  if (top == "objects") return rest.size() > at + 2 && rest[at + 1] == "info" && rest[at + 2].starts_with("alternates");
  if (top == "worktrees") return rest.size() > at + 2 && git_forbidden(rest, at + 2);
  if (top == "modules") {
    // The submodule's name ends where a name of a git folder begins.
    for (size_t i = at + 1; i < rest.size(); ++i)
      if (i > at + 1 && git_known(rest[i])) return git_forbidden(rest, i);
  }
  return false;
}

}  // namespace

std::optional<std::string> git_control_place(const fs::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path)
    if (!part.empty() && part != "/") parts.push_back(part.native());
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

bool inside_git_folder(const fs::path& path) {
  for (const auto& part : path)
    if (part == ".git") return true;
  return false;
}

namespace {

std::optional<std::string> write_rules(const fs::path& normal, const std::string& shown,
                                       const std::vector<fs::path>& home_forms) {
  const std::string text = display(normal);
  static constexpr std::string_view system_dirs[] = {"/etc/", "/usr/", "/bin/", "/sbin/", "/System/", "/Library/"};
  for (std::string_view d : system_dirs)
    if (text.starts_with(d)) return fmt::format("Write blocked: protected system directory ({})", shown);
  if (is_process_private(normal)) return fmt::format("Write blocked: {} ({})", kProcessPrivateLabel, shown);

  for (const fs::path& h : home_forms) {
    if (!starts_with_path(normal, h) || normal == h) continue;
    std::string rest = display(normal.lexically_relative(h));
    for (std::string_view entry : kProtectedHomeEntries) {
      std::string_view bare = entry.ends_with('/') ? entry.substr(0, entry.size() - 1) : entry;
      if (rest == bare || std::string_view(rest).starts_with(entry))
        return fmt::format("Write blocked: protected user file (~/{})", entry);
    }
  }

  static constexpr std::string_view repo[] = {".git/hooks/",   ".git/hooks",   ".git/config",
                                              ".git/objects/", ".git/objects", ".git/refs/",
                                              ".git/refs",     ".git/HEAD",    ".git/index"};
  std::string_view t = text;
  for (std::string_view entry : repo) {
    std::string bare(entry.ends_with('/') ? entry.substr(0, entry.size() - 1) : entry);
    bool hit = t == bare || t.ends_with("/" + bare) || t.find("/" + bare + "/") != std::string_view::npos ||
               t.starts_with(entry) || t.starts_with("/" + std::string(entry));
    if (hit) return fmt::format("Write blocked: protected repository path ({})", entry);
  }
  if (auto place = git_control_place(normal))
    return fmt::format("Write blocked: protected repository path ({})", *place);
  return std::nullopt;
}

}  // namespace

void register_private_dir(const fs::path& dir) { add(lists().dirs, dir); }
void register_private_exception(const fs::path& dir) { add(lists().exceptions, dir); }

std::vector<fs::path> private_dirs() {
  std::shared_lock lock(lists().mutex);
  return lists().dirs;
}

std::vector<fs::path> private_exceptions() {
  std::shared_lock lock(lists().mutex);
  return lists().exceptions;
}

const std::vector<DenyGroup>& read_groups() {
  static const std::vector<DenyGroup>* const groups = new std::vector<DenyGroup>{
      {"credentials", "cloud and tool credentials",
       homes({".ssh", ".gnupg", ".aws", ".azure", ".config/gcloud", ".gcloud", ".kube", ".docker", ".git-credentials",
              ".netrc", ".npmrc", ".pypirc", ".bunfig.toml", ".config/bun/bunfig.toml", ".vault-token", ".terraform.d",
              ".terraformrc", ".config/containers/auth.json", ".config/op", ".credentials", ".secrets", ".keys", ".pki",
              ".config/gh", ".cargo/credentials.toml", ".cargo/credentials", ".gem/credentials", ".pgpass", ".my.cnf",
              ".config/rclone/rclone.conf",
              // More places ordinary developer tools keep tokens and passwords in: code hosts'
              // command-line clients, object stores, display cookies, package registries, build
              // tools, deployment and tunnel clients, mail and chat clients' saved accounts.
              ".config/hub", ".config/glab-cli", ".config/git/credentials", ".s3cfg", ".passwd-s3fs", ".boto", ".oci",
              ".aliyun", ".config/doctl", ".config/hcloud", ".Xauthority", ".ICEauthority",
              ".config/composer/auth.json", ".composer/auth.json", ".m2/settings.xml", ".m2/settings-security.xml",
              ".gradle/gradle.properties", ".ivy2/.credentials", ".sbt/.credentials", ".config/NuGet/NuGet.Config",
              ".nuget/NuGet/NuGet.Config", ".config/configstore", ".config/netlify", ".config/vercel",
              ".config/.wrangler", ".fly", ".config/ngrok", ".ngrok2", ".config/sops", ".config/age",
              ".config/filezilla", ".purple", ".config/Bitwarden", ".config/Bitwarden CLI", ".local/share/atuin"}),
       Platform::All, false},
      {"password_stores", "password manager or keychain", homes({".password-store", ".1password", ".op"}),
       Platform::All, false},
      {"password_stores_macos",
       "password manager or keychain",
       {home("Library/Keychains"), absolute("/Library/Keychains"),
        home("Library/Group Containers/2BUA8C4S2C.com.1password"), home("Library/Application Support/1Password"),
        home("Library/Containers/com.1password.1password")},
       Platform::MacOS,
       false},
      {"password_stores_linux", "password manager or keychain", homes({".local/share/keyrings"}), Platform::Linux,
       false},
      {"shell_configs", "shell configuration",
       homes({".zshrc", ".zprofile", ".zshenv", ".zlogin", ".zlogout", ".bashrc", ".bash_profile", ".bash_login",
              ".bash_logout", ".profile", ".config/fish"}),
       Platform::All, true},
      {"shell_history", "shell or REPL history",
       homes({".bash_history", ".zsh_history", ".history", ".python_history", ".node_repl_history", ".psql_history",
              ".mysql_history", ".sqlite_history", ".local/share/fish/fish_history"}),
       Platform::All, false},
      {"browser_data_macos", "browser data",
       homes({"Library/Application Support/Google/Chrome", "Library/Application Support/Chromium",
              "Library/Application Support/Firefox", "Library/Application Support/Microsoft Edge",
              "Library/Application Support/Arc", "Library/Application Support/BraveSoftware",
              "Library/Application Support/Vivaldi", "Library/Application Support/com.operasoftware.Opera",
              "Library/Safari"}),
       Platform::MacOS, false},
      {"browser_data_linux", "browser data",
       homes({".config/google-chrome", ".config/chromium", ".mozilla/firefox", ".config/microsoft-edge",
              ".config/BraveSoftware", ".config/vivaldi", ".config/opera",
              // The same browsers packaged as snaps and flatpaks (a distribution's default browser),
              // and others that keep profiles, cookies and saved passwords.
              ".mozilla", ".config/google-chrome-beta", ".config/google-chrome-unstable", ".config/chromium-browser",
              ".librewolf", ".waterfox", ".config/epiphany", ".local/share/epiphany", ".local/share/qutebrowser",
              "snap/firefox", "snap/chromium", "snap/brave", "snap/opera", "snap/vivaldi",
              ".var/app/org.mozilla.firefox", ".var/app/org.chromium.Chromium", ".var/app/com.google.Chrome",
              ".var/app/com.brave.Browser", ".var/app/com.microsoft.Edge", ".var/app/com.opera.Opera",
              ".var/app/com.vivaldi.Vivaldi", ".var/app/io.gitlab.librewolf-community", ".var/app/org.gnome.Epiphany"}),
       Platform::Linux, false},
      {"messenger_data_linux", "messenger or mail data",
       homes({".thunderbird",
              "snap/thunderbird",
              ".var/app/org.mozilla.Thunderbird",
              ".config/Signal",
              "snap/signal-desktop",
              ".var/app/org.signal.Signal",
              ".local/share/TelegramDesktop",
              "snap/telegram-desktop",
              ".var/app/org.telegram.desktop",
              ".config/Slack",
              "snap/slack",
              ".var/app/com.slack.Slack",
              ".config/discord",
              "snap/discord",
              ".var/app/com.discordapp.Discord",
              ".config/Element",
              ".var/app/im.riot.Riot",
              ".config/skypeforlinux",
              "snap/skype",
              ".config/evolution",
              ".local/share/evolution",
              ".claws-mail",
              ".config/teams-for-linux",
              ".config/Microsoft/Microsoft Teams",
              ".local/share/geary",
              ".config/hexchat",
              ".weechat",
              ".local/share/weechat",
              ".muttrc",
              ".config/mutt",
              ".fetchmailrc",
              ".msmtprc",
              ".mbsyncrc"}),
       Platform::Linux, false},
      {"wallets_linux", "wallet or keyring",
       homes({".bitcoin", ".electrum", ".ethereum", ".monero", ".litecoin", ".dogecoin", ".config/Exodus",
              ".config/Ledger Live", ".config/atomic", ".walletwasabi", ".local/share/io.parity.ethereum",
              "snap/electrum", ".local/share/kwalletd", ".kde/share/apps/kwallet", ".kde4/share/apps/kwallet"}),
       Platform::Linux, false},
      {"personal_data_macos", "personal data (messages, mail, device backups)",
       homes({"Library/Messages", "Library/Mail", "Library/Cookies", "Library/Containers/com.apple.Safari",
              "Library/Application Support/MobileSync"}),
       Platform::MacOS, false},
      {"agent_credentials", "AI tool credentials",
       homes({".codex/auth.json", ".claude/.credentials.json", ".config/github-copilot"}), Platform::All, false},
      {"project_secrets",
       "secrets file",
       {file(".env"),
        DenyEntry{EntryKind::FileNamePrefix, ".env.", {".env.example", ".env.sample", ".env.template", ".env.dist"}},
        file(".envrc"), file(".netrc"), file(".git-credentials"), file(".pgpass"), file("credentials.json"),
        file("service-account.json"), file("service_account.json"), file("secrets.yaml"), file("secrets.yml")},
       Platform::All,
       false},
      {"system_secrets",
       "sensitive system file",
       {absolute("/etc/shadow"), absolute("/etc/gshadow"), absolute("/etc/master.passwd")},
       Platform::All,
       false},
  };
  return *groups;
}

const std::vector<DenyGroup>& write_ask_groups() {
  static const std::vector<DenyGroup>* const groups = new std::vector<DenyGroup>{
      {"credential_stores", "credential store",
       homes({".aws",
              ".azure",
              ".config/gcloud",
              ".gcloud",
              ".kube",
              ".docker",
              ".git-credentials",
              ".netrc",
              ".npmrc",
              ".pypirc",
              ".vault-token",
              ".terraform.d",
              ".terraformrc",
              ".config/op",
              ".config/gh",
              ".config/containers/auth.json",
              ".cargo/credentials.toml",
              ".cargo/credentials",
              ".gem/credentials",
              ".pgpass",
              ".my.cnf",
              ".password-store",
              ".1password",
              ".codex/auth.json",
              ".claude/.credentials.json"}),
       Platform::All, false},
      {"credential_stores_linux", "credential store", homes({".local/share/keyrings"}), Platform::Linux, false},
      {"persistence",
       "login or scheduled startup location",
       {home(".bash_logout"), home(".zlogout"), home(".config/fish"), absolute("/var/spool/cron"),
        home(".bash_aliases"), home(".local/bin"), home(".config/environment.d"), home(".xsessionrc"),
        home(".pam_environment"), home(".vimrc"), home(".vim"), home(".config/nvim"), home(".emacs"), home(".emacs.d"),
        home(".config/emacs"), home(".nanorc"), home(".inputrc")},
       Platform::All,
       false},
      {"persistence_linux", "login or scheduled startup location",
       homes({".config/systemd", ".config/autostart", ".local/share/systemd", ".xprofile", ".xinitrc"}),
       Platform::Linux, false},
      {"agent_settings", "AI agent settings",
       homes({".claude/settings.json", ".claude/settings.local.json", ".codex/config.toml", ".config/git"}),
       Platform::All, false},
  };
  return *groups;
}

bool is_active(const DenyGroup& group) { return group.platform != Platform::MacOS; }

std::optional<fs::path> home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h);
  struct passwd pw {};
  struct passwd* result = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir &&
      *result->pw_dir)
    return fs::path(result->pw_dir);
  return std::nullopt;
}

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
    if (parts.size() > 5) break;
  }
  if (!path.is_absolute() || parts.empty()) return false;
  if (parts[0] == "sys") return parts.size() >= 2 && parts[1] == "firmware";
  if (parts[0] != "proc" || parts.size() < 3) return false;
  static constexpr std::string_view entries[] = {"environ", "mem", "cmdline", "fd", "root", "cwd", "map_files"};
  auto private_entry = [](const std::string& name) {
    return std::find(std::begin(entries), std::end(entries), name) != std::end(entries);
  };
  if (private_entry(parts[2])) return true;
  return parts.size() >= 5 && parts[2] == "task" && private_entry(parts[4]);
}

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
  if (!memo || !input.is_absolute()) return walk_physical(input, follow_final_link);
  auto& known = memo->resolved[follow_final_link ? 1 : 0];
  if (auto it = known.find(input.native()); it != known.end()) return it->second;
  fs::path out = walk_physical(input, follow_final_link);
  known.emplace(input.native(), out);
  return out;
}

namespace {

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
      done = done.parent_path();
      continue;
    }
    fs::path next = done / part;
    if (!present) {
      done = std::move(next);
      continue;
    }
    if (is_process_private(next)) return rest_as_written(next);
    const Memo::Name name = look_up(next);
    if (!name.present) {
      present = false;
      done = std::move(next);
      continue;
    }
    const bool last = std::all_of(todo.begin(), todo.end(), [](const std::string& p) { return p.empty() || p == "."; });
    if (name.link && (!last || follow_final_link)) {
      const fs::path& target = name.target;
      // Past the kernel's own limit the open fails; the path is judged as written.
      if (!name.target_read || ++links > 40) return rest_as_written(next);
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

bool starts_with_path(const fs::path& path, const fs::path& prefix) {
  auto p = path.begin();
  for (auto q = prefix.begin(); q != prefix.end(); ++q) {
    if (q->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *q) return false;
    ++p;
  }
  return true;
}

std::string ReadBlock::message() const { return fmt::format("Read blocked: {} ({})", label, matched); }

namespace {

using EntryFolders = std::unordered_map<const DenyEntry*, std::vector<EntryFolder>>;

EntryFolder entry_folder(fs::path folder) {
  std::string last;
  for (const auto& part : folder)
    if (!part.empty()) last = part.native();
  return {std::move(folder), std::move(last)};
}

// Every name of a folder a path lies in is part of the path's text.
bool in_folder(const fs::path& path, const EntryFolder& entry) {
  if (path.native().find(entry.last_name) == std::string::npos) return false;
  return starts_with_path(path, entry.folder);
}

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
          for (const fs::path& h : home) list.push_back(entry_folder(h / fs::path(e.pattern)));
        }
      }
    }
  }
  return folders;
}

// The tables of the last home folder forms seen; a different home builds new ones.
std::shared_ptr<const EntryFolders> entry_folders_for(const std::vector<fs::path>& home) {
  static std::mutex mutex;
  static std::vector<fs::path> last_home;
  static std::shared_ptr<const EntryFolders> last;
  {
    std::lock_guard lock(mutex);
    if (last && last_home == home) return last;
  }
  auto built = std::make_shared<const EntryFolders>(build_entry_folders(home));
  std::lock_guard lock(mutex);
  last_home = home;
  last = built;
  return built;
}

}  // namespace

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
    const size_t registered = list.size();
    for (size_t i = 0; i < registered; ++i) {
      fs::path physical = resolve_physical(list[i], true);
      if (std::find(list.begin(), list.end(), physical) == list.end()) list.push_back(std::move(physical));
    }
    return list;
  };
  private_dirs_ = with_physical(private_dirs());
  private_exceptions_ = with_physical(private_exceptions());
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

const std::vector<EntryFolder>& ReadClassifier::entry_folders(const DenyEntry& e) const {
  static const std::vector<EntryFolder> none;
  auto it = entry_folders_->find(&e);
  return it == entry_folders_->end() ? none : it->second;
}

ReadClassifier::PathFacts ReadClassifier::facts_of(const fs::path& path) const {
  PathFacts facts{path, false, std::nullopt};
  for (const fs::path& h : home_) facts.below_home = facts.below_home || starts_with_path(path, h);
  std::string name;
  if (final_utf8_name(path, name)) facts.name = std::move(name);
  return facts;
}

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
      if (!name.starts_with(e.pattern) || name.size() <= e.pattern.size()) return std::nullopt;
      for (auto ex : e.exceptions)
        if (name == ex) return std::nullopt;
      return ReadBlock{name, {}, false};
    }
  }
  return std::nullopt;
}

std::optional<ReadBlock> ReadClassifier::classify_lexical(const fs::path& path) const {
  if (is_process_private(path)) return ReadBlock{display(path), std::string(kProcessPrivateLabel), false};
  if (auto p = private_match(path)) return p;
  const PathFacts facts = facts_of(path);
  std::optional<ReadBlock> kept;
  for (const auto& g : read_groups()) {
    if (!is_active(g)) continue;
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
  if (!kept && facts.below_home) kept = home_private_match(path);
  return kept;
}

std::optional<ReadBlock> ReadClassifier::home_private_match(const fs::path& path) const {
  for (const fs::path& h : home_) {
    if (!starts_with_path(path, h) || path == h) continue;
    const fs::path rest = path.lexically_relative(h);
    if (rest.empty() || *rest.begin() == "..") continue;
    const std::string first = rest.begin()->native();
    if (!first.starts_with('.') && first != "snap") return std::nullopt;
    if (sandbox::in_toolchain_place(rest)) return std::nullopt;
    // The program's own readable parts (its skills) are its to show.
    for (const fs::path& ex : private_exceptions_)
      if (starts_with_path(path, ex)) return std::nullopt;
    return ReadBlock{"~/" + display(rest), std::string(kHomePrivateLabel), true};
  }
  return std::nullopt;
}

bool home_private_only(const ReadBlock& block) { return block.label == kHomePrivateLabel; }

bool ReadClassifier::walk_skips(const fs::path& path, bool base_private) const {
  auto block = classify_lexical(path);
  return block && !(base_private && home_private_only(*block));
}

bool ReadClassifier::walk_base_private(const fs::path& folder) const {
  auto block = classify(folder);
  return block && home_private_only(*block);
}

std::optional<ReadBlock> ReadClassifier::classify(const fs::path& path) const {
  fs::path lexical = normalize_path(path);
  std::optional<fs::path> physical = resolve_existing(path);
  if (physical && *physical == lexical) physical.reset();
  auto lex = classify_lexical(lexical);
  auto phys = physical ? classify_lexical(*physical) : std::nullopt;
  if (!lex) return phys;
  if (lex->weak && phys && !phys->weak) return phys;
  return lex;
}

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

std::optional<ReadBlock> ReadClassifier::classify_write(const fs::path& path) const {
  fs::path lexical = normalize_path(path);
  if (auto w = write_lexical(lexical)) return w;
  // The file the write would reach, a final link followed even when its target does not exist yet.
  fs::path physical = resolve_physical(path, true);
  if (physical != lexical) return write_lexical(physical);
  return std::nullopt;
}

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

std::optional<std::string> check_read(const fs::path& path) {
  auto block = ReadClassifier().classify(path);
  if (!block || block->weak) return std::nullopt;
  return block->message();
}

std::optional<ReadBlock> classify_read(const fs::path& path) { return ReadClassifier().classify(path); }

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
  if (physical != lexical) return write_rules(physical, display(physical), home_forms);
  return std::nullopt;
}

std::optional<std::string> check_write_into(const fs::path& folder) {
  if (auto refusal = check_write(folder / "x")) return refusal;
  std::vector<fs::path> home_forms;
  if (auto h = home_dir()) {
    home_forms.push_back(normalize_path(*h));
    if (auto c = canonical_of(*h); c && *c != home_forms.front()) home_forms.push_back(*c);
  }
  static constexpr std::string_view system_dirs[] = {"/etc", "/usr", "/bin", "/sbin", "/System", "/Library"};
  for (const fs::path& form : {normalize_path(folder), resolve_physical(folder, true)}) {
    for (std::string_view d : system_dirs)
      if (starts_with_path(fs::path(d), form)) return write_rules(fs::path(d) / "x", std::string(d), home_forms);
    for (const fs::path& h : home_forms)
      if (starts_with_path(h, form)) return write_rules(h / ".bashrc", display(h / ".bashrc"), home_forms);
  }
  return std::nullopt;
}

std::optional<std::string> check_tool_write(const fs::path& path) {
  if (auto refusal = check_write(path)) return refusal;
  // The file tools do none of git's work: nothing in a git folder is theirs to write.
  for (const fs::path& form : {normalize_path(path), resolve_physical(path, true)})
    if (inside_git_folder(form)) return fmt::format("Write blocked: protected repository path ({})", display(form));
  // The program's own files change only through the program.
  const ReadClassifier classifier;
  for (const fs::path& form : {normalize_path(path), resolve_physical(path, true)}) {
    if (auto own = classifier.private_match(form)) return "Write blocked: " + own->label + " (" + own->matched + ")";
  }
  return std::nullopt;
}

std::optional<std::string> check_blocked_path(std::string_view text) {
  text = trim(text);
  if (text.empty() || text.size() > 4096) return std::nullopt;
  if (!(text.starts_with("/") || text.starts_with("~/") || text.starts_with("./") || text.starts_with("../")))
    return std::nullopt;
  fs::path path(text);
  if (text.starts_with("~/")) {
    // "~//x" is the home folder's x: joining "/x" would replace the home folder with the root.
    std::string_view rest = text.substr(2);
    while (rest.starts_with("/")) rest.remove_prefix(1);
    if (auto h = home_dir()) path = *h / fs::path(rest);
  }
  if (auto r = check_read(path)) return r;
  return check_write(path);
}

namespace {

// The scheme of "scheme://rest" (letters first, then letters, digits, "+", "-", "."), if any.
std::optional<std::string_view> address_scheme(std::string_view text) {
  const size_t colon = text.find("://");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const std::string_view scheme = text.substr(0, colon);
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
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::string out;
  for (size_t i = 0; i < rest.size(); ++i) {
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

std::optional<std::string> check_blocked_path_in(std::string_view text, const std::vector<fs::path>& bases) {
  text = trim(text);
  if (text.empty() || text.size() > 4096) return std::nullopt;
  if (auto scheme = address_scheme(text)) {
    if (ascii_lower(*scheme) != "file") return std::nullopt;
    auto path = file_address_path(text);
    return path ? check_blocked_path(*path) : std::nullopt;
  }
  if (text.starts_with("/") || text.starts_with("~/")) return check_blocked_path(text);
  // The server resolves the text against a folder of its own, and which one it takes is its
  // business: every folder it may take is judged.
  if (bases.empty()) return check_read_then_write(fs::path(text));
  for (const fs::path& base : bases)
    if (auto refusal = check_read_then_write(base / fs::path(text))) return refusal;
  return std::nullopt;
}

}  // namespace lumadrift::agent::path_policy
