/*
 * Finds the secrets files that the session's grants do not cover yet and builds the warning that
 * names them. The check and keys() share key_of, so inserting the returned keys in the grants
 * silences the warning for exactly those files.
 */
#include "agent-core/src/permission/unhidden_secrets.h"

#include <fmt/format.h>

namespace lumadrift::agent::permission {

namespace fs = std::filesystem;

namespace {

constexpr size_t kNamesShown = 3;

std::string key_of(const fs::path& file) { return "sandbox-read:" + file.string(); }

std::string names_of(const std::vector<fs::path>& files, const std::optional<fs::path>& workspace) {
  std::error_code ec;
  // The files are canonical, so the base must be too, or a workspace reached through a link would
  // not match. On an error the base is empty and full paths are shown.
  const fs::path base = workspace ? fs::weakly_canonical(*workspace, ec) : fs::path();
  std::string out;
  const size_t shown = std::min(files.size(), kNamesShown);
  for (size_t i = 0; i < shown; ++i) {
    fs::path name = base.empty() ? fs::path() : files[i].lexically_relative(base);
    // An empty path has no first element, so that test comes first. A file outside the workspace
    // keeps its full path.
    if (name.empty() || *name.begin() == "..") name = files[i];
    // The closing " and " is used only when nothing is left out: three files give "a, b and c",
    // five give "a, b, c" and then " and 2 more".
    out += (i == 0 ? "" : i + 1 == shown && files.size() == shown ? " and " : ", ") + name.string();
  }
  if (files.size() > shown) out += fmt::format(" and {} more", files.size() - shown);
  return out;
}

}  // namespace

std::vector<std::string> UnhiddenSecrets::keys() const {
  std::vector<std::string> out;
  out.reserve(files.size());
  for (const auto& f : files) out.push_back(key_of(f));
  return out;
}

std::string UnhiddenSecrets::refusal() const {
  return fmt::format(
      "The user did not allow commands to run in this workspace, where the sandbox cannot hide its secrets files "
      "({}). Do not retry; ask the user how to proceed.",
      names);
}

std::optional<UnhiddenSecrets> unhidden_secrets(const GateContext& ctx, const SessionGrants& grants) {
  UnhiddenSecrets found;
  for (const auto& f : ctx.unhidden_secrets)
    if (!grants.contains(key_of(f))) found.files.push_back(f);
  // Returning nothing means there is no one to ask, whether no files were listed or all are
  // already granted.
  if (found.files.empty()) return std::nullopt;
  found.names = names_of(found.files, ctx.workspace);
  found.warning = {ForcedPromptKind::SensitiveRead,
                   fmt::format("The sandbox on this system cannot hide the workspace's secrets files from commands: {}",
                               found.names)};
  return found;
}

}  // namespace lumadrift::agent::permission
