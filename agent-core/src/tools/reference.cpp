#include "agent-core/src/tools/reference.h"

#include "platform/base/ascii.h"

namespace lumadrift::agent::tools {

std::string reference(std::string_view scheme, std::string_view name) {
  std::string out(scheme);
  out += "://";
  out += name;
  return out;
}

std::optional<std::string> reference_scheme(std::string_view text) {
  const auto sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  const std::string_view scheme = text.substr(0, sep);
  if (!(scheme[0] >= 'a' && scheme[0] <= 'z')) return std::nullopt;
  for (char c : scheme) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!ok) return std::nullopt;
  }
  if (sep + 3 >= text.size()) return std::nullopt;
  if (scheme == "http" || scheme == "https" || scheme == "file") return std::nullopt;
  return std::string(scheme);
}

std::optional<std::string> reference_name(std::string_view text, std::string_view scheme) {
  // The length test comes first because substr throws when its start lies past the end.
  if (text.size() < scheme.size() + 3 || text.substr(0, scheme.size()) != scheme ||
      text.substr(scheme.size(), 3) != "://") {
    return std::nullopt;
  }
  const std::string_view rest = trim(text.substr(scheme.size() + 3));
  if (rest.empty() || rest == "." || rest == "..") return std::nullopt;
  // The explicit length 3 keeps the NUL in the set of forbidden characters.
  if (rest.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return std::nullopt;
  return std::string(rest);
}

}  // namespace lumadrift::agent::tools
