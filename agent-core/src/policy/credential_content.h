#pragma once
// Package managers' and clients' configuration files that a project may carry (".npmrc",
// ".pypirc", ".yarnrc.yml", ".docker/config.json", cargo's and gem's credentials, ...), judged by
// what they hold: usually registry settings a build needs, sometimes a token or password. One file
// is a secret only when it holds a credential, so a name list would be wrong both ways.
//
// Only files with these names are ever opened: judging costs nothing for any other file. Both the
// sandbox (which hides such a file) and the file tools (which ask before reading one) use this.
//
// Thread rules: stateless; any thread.

#include <filesystem>
#include <string_view>

namespace lumadrift::agent::sandbox {

// Whether the path names one of the judged configuration files (on the text alone).
bool is_credential_config(const std::filesystem::path& path);

// Whether the text of such a file (`path` names which one) holds a credential: a token,
// password or auth key with a value of its own (a "${VAR}" reference is not one), or a URL with a
// password in it. Files that are credential stores by nature count when they hold anything.
bool holds_credential(const std::filesystem::path& path, std::string_view text);

// is_credential_config, and the regular file there holds a credential. A file too large to be
// settings, or one that cannot be read, counts as holding one.
bool credential_config_with_secret(const std::filesystem::path& path);

}  // namespace lumadrift::agent::sandbox
