/*
 * Parses a filter expression into a default level and a list of target directives, then decides
 * from them whether a line passes. Parsing sorts the directives by length of target, and the
 * lookup depends on that order because it stops at the first match. Levels rise with severity, so
 * a line passes when its level is at least the one set.
 */
#include "platform/log/filter.h"

#include "platform/base/ascii.h"

#include <algorithm>
#include <cctype>

namespace lumadrift::log {
namespace {

// The environment filter is forgiving about case ("INFO"); the run-time command is not.
std::optional<Level> parse_directive_level(std::string_view text) {
  const std::string lower = ascii_lower(text);
  if (lower == "off") return Level::Off;
  return parse_level(lower);
}

bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  return std::all_of(t.begin(), t.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '_' || c == ':' || c == '-' || c == '.'; });
}

}  // namespace

Filter Filter::plain(Level level) {
  Filter f;
  f.default_level_ = level;
  return f;
}

std::optional<Filter> Filter::parse(std::string_view expression) {
  Filter f;
  bool any = false;
  size_t pos = 0;
  // Empty parts are skipped, so "info,,db=debug," is valid, while an expression with no directive
  // at all gives nullopt.
  while (pos <= expression.size()) {
    size_t comma = expression.find(',', pos);
    if (comma == std::string_view::npos) comma = expression.size();
    std::string_view part = trim(expression.substr(pos, comma - pos));
    pos = comma + 1;
    if (part.empty()) continue;
    size_t eq = part.find('=');
    if (eq == std::string_view::npos) {
      auto level = parse_directive_level(part);
      if (!level) return std::nullopt;
      // Of several bare levels the last one counts.
      f.default_level_ = *level;
    } else {
      std::string_view target = trim(part.substr(0, eq));
      auto level = parse_directive_level(trim(part.substr(eq + 1)));
      if (!level || !valid_target(target)) return std::nullopt;
      f.directives_.push_back({std::string(target), *level});
    }
    any = true;
  }
  if (!any) return std::nullopt;
  // Being stable, the sort keeps equal targets in their order, so the first decides:
  // "db=info,db=trace" gives info.
  std::stable_sort(f.directives_.begin(), f.directives_.end(),
                   [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
  return f;
}

bool Filter::enabled(Level level, std::string_view target) const {
  // Off is a setting, not a line's level; it would otherwise pass the comparisons below.
  if (level == Level::Off) return false;
  for (const auto& d : directives_) {
    // A target matches whole segments: "a::b" covers "a::b" and "a::b::c" but not "a::bc".
    if (target.size() >= d.target.size() && target.compare(0, d.target.size(), d.target) == 0 &&
        (target.size() == d.target.size() || target.substr(d.target.size(), 2) == "::")) {
      return level >= d.level;
    }
  }
  return level >= default_level_;
}

Level Filter::threshold() const {
  Level most = default_level_;
  for (const auto& d : directives_) most = std::min(most, d.level);
  return most;
}

}  // namespace lumadrift::log
