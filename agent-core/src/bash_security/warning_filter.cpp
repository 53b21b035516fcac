/*
 * Reduces the warnings of a classified command to those that still count in a given scope.
 * Redirection warnings fall away when every target may be written, newline warnings when there is
 * also no separating line break, and what remains becomes one message.
 */
#include "agent-core/src/bash_security/warning_filter.h"

#include <fmt/format.h>

#include "agent-core/src/bash_security/classify.h"
#include "agent-core/src/bash_security/write_targets.h"
#include "agent-core/src/policy/path_policy.h"

namespace lumadrift::agent::bash_security {
namespace {

bool dev_target_passes(std::string_view t) {
  if (t == "/dev/tty" || t == "/dev/null" || t == "/dev/zero") return true;
  // 8 is the length of "/dev/fd/"; at least one digit must follow.
  if (!t.starts_with("/dev/fd/") || t.size() == 8) return false;
  for (char c : t.substr(8))
    if (c < '0' || c > '9') return false;
  return true;
}

bool target_passes(std::string_view command, const std::string& target, const AbsorbScope& scope) {
  if (target.starts_with("/dev/")) return dev_target_passes(target);
  std::optional<std::string> base;
  if (scope.cwd && scope.cwd_reliable && !changes_directory(command)) base = utf8_text(*scope.cwd);
  // Without a known, stable directory a relative target cannot be placed, so it fails.
  if (is_relative_target(target) && !base) return false;
  auto resolved = resolve_target(target, base);
  if (path_policy::check_write(resolved)) return false;
  auto physical = path_policy::physical_path(resolved, true);
  return physical && !path_policy::check_write(*physical);
}

}  // namespace

std::optional<std::string> effective_warning(std::string_view command, const CommandClassification& c,
                                             const AbsorbScope& scope) {
  // A block verdict gives nullopt too, so the caller must test for it separately.
  if (!c.verdict.is_warn()) return std::nullopt;
  if (!c.redirect_analysis || !scope.sandboxed || !c.parsed) return c.verdict.message;
  const auto& ra = *c.redirect_analysis;
  bool redirections_ok = !scope.roots.empty() && !ra.stray_angle_bracket;
  for (const auto& r : ra.redirects) {
    if (!redirections_ok) break;
    if (r.kind == bash_ast::kRedirectDescriptor || r.kind == bash_ast::kRedirectCatHeredoc) continue;
    // Relies on the numeric order of the redirect kinds.
    if (r.kind <= bash_ast::kRedirectDupWord && r.target && target_passes(command, *r.target, scope)) continue;
    redirections_ok = false;
  }
  bool newlines_ok = redirections_ok && !ra.command_newline;
  std::vector<const ClassifiedWarning*> kept;
  for (const auto& w : c.warnings) {
    if (w.kind == kRedirectionWarning && redirections_ok) continue;
    if (w.kind == kNewlineWarning && newlines_ok) continue;
    kept.push_back(&w);
  }
  if (kept.empty()) return std::nullopt;
  if (kept.size() == 1) return kept.front()->message;
  // With three kept, the first is shown followed by "(+2 more warning(s))".
  return fmt::format("{}; (+{} more warning(s))", kept.front()->message, kept.size() - 1);
}

}  // namespace lumadrift::agent::bash_security
