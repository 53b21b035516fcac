/*
 * Reads version texts into numbers and pre-release identifiers and ranks two of them. parse peels
 * the text from the right, build part first, then pre-release, then the three core numbers, and
 * gives up at the first malformed piece. compare relies on what parse refuses, above all numeric
 * identifiers with leading zeros.
 */
#include "platform/shell/updater/semver.h"

#include <charconv>

namespace lumadrift::shell {
namespace {

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// A number too large for unsigned long makes from_chars report an error and so gives nullopt
// instead of a wrapped value.
std::optional<unsigned long> number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  unsigned long v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc()) return std::nullopt;
  return v;
}

// At least one part comes back, empty pieces included, so "1.2.3-" yields an empty identifier that
// identifier_ok refuses.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  while (true) {
    auto i = s.find(sep);
    parts.push_back(s.substr(0, i));
    if (i == std::string_view::npos) break;
    s = s.substr(i + 1);
  }
  return parts;
}

bool identifier_ok(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return false;
  return true;
}

}  // namespace

std::optional<SemVer> SemVer::parse(std::string_view text) {
  if (!text.empty() && text[0] == 'v') text.remove_prefix(1);
  // The build part is cut first because it may hold a "-" of its own, as in "1.2.3+a-b".
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    for (auto id : split(text.substr(plus + 1), '.'))
      if (!identifier_ok(id)) return std::nullopt;
    text = text.substr(0, plus);
  }
  SemVer v;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    for (auto id : split(text.substr(dash + 1), '.')) {
      if (!identifier_ok(id) || (all_digits(id) && id.size() > 1 && id[0] == '0')) return std::nullopt;
      v.prerelease.emplace_back(id);
    }
    text = text.substr(0, dash);
  }
  auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  auto a = number(core[0]), b = number(core[1]), c = number(core[2]);
  if (!a || !b || !c) return std::nullopt;
  v.major = *a;
  v.minor = *b;
  v.patch = *c;
  return v;
}

int SemVer::compare(const SemVer& o) const {
  if (major != o.major) return major < o.major ? -1 : 1;
  if (minor != o.minor) return minor < o.minor ? -1 : 1;
  if (patch != o.patch) return patch < o.patch ? -1 : 1;
  if (prerelease.empty() != o.prerelease.empty()) return prerelease.empty() ? 1 : -1;
  for (size_t i = 0; i < std::min(prerelease.size(), o.prerelease.size()); ++i) {
    const auto &x = prerelease[i], &y = o.prerelease[i];
    bool nx = all_digits(x), ny = all_digits(y);
    if (nx && ny) {
      // Without leading zeros the longer number is the larger, and equal lengths compare as text,
      // so 2 ranks below 11 and a number of any length cannot overflow.
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (x != y) return x < y ? -1 : 1;
    } else if (nx != ny) {
      return nx ? -1 : 1;
    } else if (x != y) {
      return x < y ? -1 : 1;
    }
  }
  // The shared identifiers are all equal here, so the longer list wins: "alpha.1" ranks above
  // "alpha".
  if (prerelease.size() != o.prerelease.size()) return prerelease.size() < o.prerelease.size() ? -1 : 1;
  return 0;
}

}  // namespace lumadrift::shell
