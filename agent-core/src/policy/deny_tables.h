#pragma once
// The path policy's tables: the groups of sensitive places the read tools refuse or the gate asks
// about, the home files nothing may write, and the two process-wide lists of the program's private
// folders and their exceptions (filled at start-up, only growing, behind a readers-writer lock held
// only for a copy or an append).

#include <filesystem>
#include <string_view>
#include <vector>

namespace lumadrift::agent::path_policy {

// Normalises the folder and adds it unless an equal path is listed already.
void register_private_dir(const std::filesystem::path& dir);
void register_private_exception(const std::filesystem::path& dir);

std::vector<std::filesystem::path> private_dirs();
std::vector<std::filesystem::path> private_exceptions();

// ---- the sensitive-path groups ----------------------------------------------------------------

enum class EntryKind { HomeRelative, Absolute, FileName, FileNamePrefix };

struct DenyEntry {
  EntryKind kind;
  std::string_view pattern;
  std::vector<std::string_view> exceptions;  // file-name prefix only
};

enum class Platform { All = 0, MacOS = 1, Linux = 2 };

struct DenyGroup {
  std::string_view id;
  std::string_view label;
  std::vector<DenyEntry> entries;
  Platform platform;
  bool weak;
};

// The twelve read groups in table order (macOS-only groups included, never active here) and the
// write-ask groups.
const std::vector<DenyGroup>& read_groups();
const std::vector<DenyGroup>& write_ask_groups();
bool is_active(const DenyGroup& group);

inline constexpr std::string_view kAppDataLabel = "LumaDrift app data";
// A hidden place of the home folder (or ~/snap) outside the toolchain table: another program's
// private data. Weak (the read tools do not refuse it), so the permission decision asks or has it
// judged; a workspace there is the caller's to exempt (see in_home_private_place).
inline constexpr std::string_view kHomePrivateLabel = "private program data";

// A package manager's or client's configuration file holding a token or password (see
// policy/credential_content.h). Weak: the permission decision asks or has it judged.
inline constexpr std::string_view kCredentialConfigLabel = "credential configuration";

// What in a home folder nothing may write, neither a file tool nor a sandboxed command: the shell's
// start-up files, the key folders (a trailing "/") and the git configuration.
inline constexpr std::string_view kProtectedHomeEntries[] = {".bashrc",     ".zshrc",  ".profile",  ".bash_profile",
                                                             ".bash_login", ".zshenv", ".zlogin",   ".zprofile",
                                                             ".ssh/",       ".gnupg/", ".gitconfig"};

}  // namespace lumadrift::agent::path_policy
