#pragma once
// Other names of protected files. A hard link is the file itself under a second name, so a link
// planted inside the project to ~/.ssh/id_ed25519 passes every path check; so does the same file
// seen through a second mount of the home folder. Every regular file the tools open is therefore
// compared, by device and inode, with the files in the protected places: the read groups that refuse (credentials, key
// stores, history, browser profiles, system secrets) and the program's private folders outside their exceptions.
//
// The protected files are found by a bounded walk (links not followed), made when a file
// is first opened and again once the home folder or the private lists change or the
// walk is older than kProtectedWalkAge. Files by name anywhere (".env") cannot be listed and are
// judged by their name only.
//
// Thread rules: any thread; the walk runs under a lock, one caller at a time.

#include <sys/stat.h>

#include <chrono>
#include <cstddef>

namespace lumadrift::agent::tools {

inline constexpr std::chrono::seconds kProtectedWalkAge{60};
// At most this many entries are looked at per walk; past it the rest stays unknown.
inline constexpr size_t kProtectedWalkBudget = 50000;

// Whether the opened file `st` describes is another name (a hard link, another mount's path) of a
// protected file.
bool is_protected_inode(const struct stat& st);

}  // namespace lumadrift::agent::tools
