/*
 * Supplies the constant tables of sensitive places and keeps two process-wide lists of private
 * folders. Each table is built on its first call and then handed out by reference, so an entry's
 * address never changes and path_policy.cpp can use it as a map key. The private lists do change,
 * so they work differently: a registration normalises its folder and appends it under an exclusive
 * lock, and a reader takes a copy under a shared lock. A copy doesn't see later registrations, so
 * a folder must be registered before the classifier that is to honour it is constructed.
 */
#include "agent-core/src/policy/deny_tables.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "agent-core/src/policy/path_algebra.h"

namespace lumadrift::agent::path_policy {
namespace fs = std::filesystem;
namespace {

// One mutex guards both vectors. Touch either of them only while holding it: exclusively to
// append, shared to copy.
struct Lists {
  std::shared_mutex mutex;
  std::vector<fs::path> dirs;
  std::vector<fs::path> exceptions;
};

// The object is created on first use, which the language makes safe between threads, and is never
// deleted. Code that still runs while static objects are destroyed at exit therefore finds a live
// mutex.
Lists& lists() {
  static Lists* const instance = new Lists();
  return *instance;
}

// Makes the folder absolute first, so that a relative one is tied to the current folder at
// registration and later changes of that folder don't move it. With the current folder /srv/app,
// "../data/./x" becomes /srv/data/x. If the current folder can't be read, the given path is
// normalised as it stands. Links are not followed here; ReadClassifier adds the physical form
// itself.
fs::path normalise_registered(const fs::path& dir) {
  std::error_code ec;
  auto absolute = fs::absolute(dir, ec);
  return normalize_path(ec ? dir : absolute);
}

// The list passed in must be one of the two vectors in lists(), because that is the mutex taken
// here. Normalising comes before the lock so that no other thread waits for it.
void add(std::vector<fs::path>& list, const fs::path& dir) {
  auto path = normalise_registered(dir);
  std::unique_lock lock(lists().mutex);
  // Search and append share one exclusive lock; otherwise two threads registering the same folder
  // could both miss it and add it twice. A trailing slash makes no second entry, since normalising
  // drops the empty last component: /data/app/ and /data/app are equal.
  if (std::find(list.begin(), list.end(), path) == list.end()) list.push_back(std::move(path));
}

// The entry keeps only a view of the pattern, so the text must outlive the table. String literals
// do; a temporary string would leave a dangling view. The same holds for the two helpers below.
DenyEntry home(std::string_view p) { return {EntryKind::HomeRelative, p, {}}; }
DenyEntry absolute(std::string_view p) { return {EntryKind::Absolute, p, {}}; }
// Matches the last name of a path in whatever folder it lies, unlike the other two kinds, which
// cover a place and everything below it.
DenyEntry file(std::string_view p) { return {EntryKind::FileName, p, {}}; }

// Keeps the given order, which shows in the result: the first matching entry of a group is the one
// reported. For ~/.mozilla/firefox/x that is ".mozilla/firefox", listed ahead of the wider
// ".mozilla".
std::vector<DenyEntry> homes(std::initializer_list<std::string_view> ps) {
  std::vector<DenyEntry> out;
  for (auto p : ps) out.push_back(home(p));
  return out;
}

}  // namespace

// Classifiers that exist already are not told; they hold their own copies.
void register_private_dir(const fs::path& dir) { add(lists().dirs, dir); }
// An exception has an effect only when it lies inside a registered private folder, as
// private_match tests both. It may be registered before or after that folder, as long as both are
// in place when the classifier is constructed.
void register_private_exception(const fs::path& dir) { add(lists().exceptions, dir); }

// Returns a copy because a reference would outlive the lock, and a later append may move the
// elements. The copy is made before the lock is released.
std::vector<fs::path> private_dirs() {
  std::shared_lock lock(lists().mutex);
  return lists().dirs;
}

// Takes the lock separately from private_dirs, so a registration on another thread can fall
// between the two calls.
std::vector<fs::path> private_exceptions() {
  std::shared_lock lock(lists().mutex);
  return lists().exceptions;
}

// Group order decides which label a path gets: classify_lexical stops at the first strong match.
// Only the shell configuration group is weak, so check_read lets ~/.bashrc through while
// classify_read still reports it. In the project secrets, ".env" needs its own entry because the
// ".env." prefix takes longer names only: .env.local matches, .env.example is excepted.
const std::vector<DenyGroup>& read_groups() {
  // Never changed or freed after construction. That lets threads read it without a lock and keeps
  // the addresses of its entries usable as keys.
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

// Places where a write is to be asked about. write_lexical returns the first match and leaves the
// block strong without reading the group's weak flag. The folders .ssh and .gnupg are not listed,
// since check_write refuses them outright through kProtectedHomeEntries.
const std::vector<DenyGroup>& write_ask_groups() {
  // A pattern found in both tables, such as ".aws", is two entries with two addresses, so the
  // folder map holds each under its own key.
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

// Lets the All and Linux groups through and leaves out the macOS ones. The code that builds the
// folder map and the code that matches must both use this test, or an entry would be looked up
// without having any folders.
bool is_active(const DenyGroup& group) { return group.platform != Platform::MacOS; }

}  // namespace lumadrift::agent::path_policy
