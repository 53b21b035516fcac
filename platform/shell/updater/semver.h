#pragma once
// Semantic versions (MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD]) as the updater compares them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumadrift::shell {

struct SemVer {
  unsigned long major = 0, minor = 0, patch = 0;
  std::vector<std::string> prerelease;  // dot-separated identifiers; empty for a release

  // nullopt for anything that is not a valid semantic version (a leading "v" is accepted).
  static std::optional<SemVer> parse(std::string_view text);
  // Precedence order: build metadata ignored, a pre-release below its release.
  int compare(const SemVer& other) const;
};

}  // namespace lumadrift::shell
