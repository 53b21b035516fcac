/*
 * Decides what happens to a tool call before it runs: allow it, deny it with a message, ask the
 * user, or hand it to the automatic reviewer. resolve_in looks up the tool's declared facts and
 * sends shell commands down one path and the other tools down another. Refusals by policy come
 * before questions about the same target, and session grants are consulted only after the forced
 * warnings that apply to the call. Wherever a question is due, the Escalation helper turns it into
 * a reviewer request in Auto mode and a user prompt otherwise.
 */
#include "agent-core/src/permission/resolve.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "agent-core/src/bash_security/classify.h"
#include "agent-core/src/bash_security/kernel_paths.h"
#include "agent-core/src/bash_security/write_targets.h"
#include "agent-core/src/bash_security/yolo_targets.h"
#include "agent-core/src/files/protected_inodes.h"
#include "agent-core/src/permission/egress.h"
#include "agent-core/src/permission/grant_keys.h"
#include "agent-core/src/permission/tool_facts.h"
#include "agent-core/src/permission/unhidden_secrets.h"
#include "agent-core/src/permission/url.h"
#include "agent-core/src/policy/path_policy.h"

namespace lumadrift::agent::permission {
namespace fs = std::filesystem;
namespace {

// Carries the call's fixed data so that each check needs to name only its subject and reason. It
// holds references and a view, so it must not outlive the resolve_in call that builds it.
struct Escalation {
  const GateContext& context;
  std::string_view tool;
  const nlohmann::json& arguments;
  PermissionMode mode;

  GateDecision judge(std::string subject, JudgmentSource source, std::optional<ForcedWarning> warning) const {
    return GateDecision::judge({std::string(tool), arguments, std::move(subject), std::move(warning), source,
                                judgment::Evidence::collect(tool, arguments, context)});
  }
  // In Auto mode the warning kind is cast to a JudgmentSource by number, so each ForcedPromptKind
  // must have the same value as its counterpart there. Changing the order of one enum alone would
  // send the reviewer a wrong source.
  GateDecision forced(std::string subject, ForcedPromptKind kind, std::string detail) const {
    ForcedWarning w{kind, std::move(detail)};
    if (mode == PermissionMode::Auto) return judge(std::move(subject), static_cast<JudgmentSource>(kind), std::move(w));
    return GateDecision::ask(std::move(subject), std::move(w));
  }
  // For calls that need approval but carry no specific warning; the reviewer or the user sees just
  // the subject.
  GateDecision review_or_ask(std::string subject, JudgmentSource source) const {
    if (mode == PermissionMode::Auto) return judge(std::move(subject), source, std::nullopt);
    return GateDecision::ask(std::move(subject), std::nullopt);
  }
};

std::string yolo_write_text(const path_policy::ReadBlock& b) {
  return fmt::format(
      "Write blocked: {} ({}). This location is protected in yolo mode; ask the user to make this change or switch "
      "to a mode that can ask.",
      b.label, b.matched);
}

// A relative path is judged as given and also below the workspace. With workspace /w, "src/a"
// yields "src/a" and "/w/src/a"; an absolute path, or a call without a workspace, yields one
// entry.
std::vector<fs::path> candidates(const std::string& path, const GateContext& ctx) {
  std::vector<fs::path> out{fs::path(path)};
  if (!fs::path(path).is_absolute() && ctx.workspace) out.push_back(*ctx.workspace / path);
  return out;
}

// The workspace and scratch folder may lie in a hidden place of the home folder: the files there
// are the conversation's own. A workspace that holds the whole home folder lifts nothing: other
// programs' data is no more the conversation's for it (the sandbox hides it there too).
bool in_jail(const fs::path& path, const GateContext& ctx) {
  // Both sides are resolved through their links before they are compared, so a workspace reached
  // by a symbolic link still matches the files in it.
  const fs::path real = path_policy::resolve_physical(path);
  const std::optional<fs::path> home = path_policy::home_dir();
  const std::optional<fs::path> real_home =
      home ? std::optional<fs::path>(path_policy::resolve_physical(*home)) : std::nullopt;
  for (const auto& root : ctx.jail_roots()) {
    const fs::path real_root = path_policy::resolve_physical(root);
    // With home /home/u, a root of /home or /home/u is skipped here, while /home/u/.cache/work
    // stays and can match.
    if (real_home && path_policy::starts_with_path(*real_home, real_root)) continue;
    if (path_policy::starts_with_path(real, real_root)) return true;
  }
  return false;
}

// The order of the checks matters. Blocked commands are denied in every mode, then come deletions
// and protected writes, and Yolo mode ends with its own refusal check. The other modes go on to
// the warnings; a sandboxed command is settled right after them, and an unsandboxed one must also
// pass the read, write and grant checks.
GateDecision resolve_bash(PermissionMode mode, const GateContext& ctx, const Escalation& esc,
                          const PermissionFacts& facts, const nlohmann::json& arguments, const SessionGrants& grants) {
  auto command = fact_text(arguments, facts.command);
  // Without a command there is nothing to judge; allow_source states that the tool reports the
  // missing argument itself.
  if (!command) return GateDecision::allow();
  auto classification = bash_security::classify_command(*command);
  if (classification.verdict.is_block()) return GateDecision::deny(classification.verdict.message);

  std::optional<fs::path> working_root = ctx.workspace ? ctx.workspace : ctx.scratch_dir;
  // The session's own directory when known, else the working root.
  std::optional<fs::path> base = ctx.session_cwd ? ctx.session_cwd : working_root;
  auto cwd = bash_security::BashCwd::make(fact_text(arguments, facts.workdir), base, ctx.cwd_drifted);
  std::optional<std::string> dir_text = cwd.path ? bash_security::utf8_text(*cwd.path) : std::nullopt;
  std::vector<fs::path> extra_roots;
  if (ctx.scratch_dir) extra_roots.push_back(*ctx.scratch_dir);

  // A hit here can only lead to a question, and Yolo mode asks none at this point; its targets are
  // judged by yolo_refusal further down.
  if (mode != PermissionMode::Yolo) {
    if (auto target = bash_security::outside_deletion_target(*command, working_root, dir_text, extra_roots)) {
      // The returned value may be a marker instead of a path. It has to be tested first, or the
      // prompt would present the marker as a file about to be deleted.
      if (target->native() == bash_security::kUnreadableLine)
        return esc.forced(*command, ForcedPromptKind::Unparsed,
                          "The command could not be read: the parser found errors in it, so what it deletes or "
                          "writes is not known");
      return esc.forced(*command, ForcedPromptKind::OutsideDeletion,
                        fmt::format("Permanently deletes an existing path outside the workspace: {}",
                                    target->string()));
    }
  }
  {
    // The shell tool refuses these itself; saying so here keeps every mode from asking first.
    std::vector<fs::path> dirs;
    if (cwd.path) dirs.push_back(*cwd.path);
    if (auto refusal = bash_security::check_write_targets(*command, dirs)) return GateDecision::deny(*refusal);
  }
  // Comes after check_write_targets, so a write that would be refused anyway is denied without
  // first bothering the user.
  if (auto block = bash_security::write_ask_target(*command, dir_text)) {
    if (mode == PermissionMode::Yolo) return GateDecision::deny(yolo_write_text(*block));
    return esc.forced(*command, ForcedPromptKind::SensitiveWrite,
                      fmt::format("Writes to a {} ({})", block->label, block->matched));
  }
  if (mode == PermissionMode::Yolo) {
    // Nobody is asked: what the words expand to is judged, and what cannot be known is refused.
    if (auto refusal = bash_security::yolo_refusal(*command, dir_text))
      return GateDecision::deny(refusal->block ? yolo_write_text(*refusal->block) : refusal->message);
    return GateDecision::allow();
  }

  bash_security::AbsorbScope scope{ctx.jail_roots(), cwd.path, cwd.reliable, ctx.sandboxed};
  // Network warnings are left out only when the command is sandboxed and the network is open to
  // it. An unsandboxed command is always checked for them.
  if (auto w = bash_forced_prompt(*command, classification, ctx.sandboxed && ctx.network_open, scope))
    return esc.forced(*command, w->kind, w->detail);

  // A sandboxed command is settled here without looking at grants: writes outside the workspace
  // and scratch folder need approval, everything else runs.
  if (ctx.sandboxed) {
    auto outside = bash_security::outside_write_targets(*command, working_root, dir_text, extra_roots);
    if (!outside.empty()) return esc.review_or_ask(*command, JudgmentSource::OutOfWorkspaceWrite);
    return GateDecision::allow();
  }
  // Unsandboxed, nothing stops a write or deletion the text does not show, nor a read of a secret.
  if (auto unknown = bash_security::unknown_target(*command))
    return esc.forced(*command, ForcedPromptKind::Security,
                      fmt::format("Writes or deletes a path only the run can tell: {}", *unknown));
  // Turns false once the command reads something no grant may cover. The command is not refused
  // for it, but from then on every way out of this function is a question.
  bool coverable = true;
  const path_policy::ReadClassifier classifier;
  for (const auto& path : bash_security::read_operands(*command, dir_text)) {
    // Another name of a protected file (a hard link, a second mount) is that file: the file tools
    // refuse it, and no grant of a program that reads it covers it.
    if (struct stat st{}; ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && tools::is_protected_inode(st)) {
      coverable = false;
      continue;
    }
    auto block = classifier.classify(path);
    // Data that is private only because it lies in the home folder does not count when it belongs
    // to the conversation's own folders.
    if (!block || (path_policy::home_private_only(*block) && in_jail(path, ctx))) continue;
    // A weak block asks at once with a warning. Any other block only removes grant coverage and
    // lets the loop go on, so a later weak one can still raise its warning.
    if (block->weak)
      return esc.forced(*command, ForcedPromptKind::SensitiveRead,
                        fmt::format("Reads a {} file, which may contain secrets: {}", block->label, block->matched));
    coverable = false;
  }
  // A file the command writes outside the workspace, by a redirection or by a name its program's
  // script or options hold ("sed 'w FILE'", "dd of=FILE"), is not what a grant of the program names.
  if (coverable && !bash_security::outside_write_targets(*command, working_root, dir_text, extra_roots).empty())
    return esc.review_or_ask(*command, JudgmentSource::OutOfWorkspaceWrite);
  // A matching grant settles the call only while the shell is unchanged, because the grant was
  // given for what the words normally run.
  if (coverable && grants.bash_command_granted(*command)) {
    if (!ctx.shell_changed) return GateDecision::allow();
    return esc.forced(*command, ForcedPromptKind::Security,
                      "An earlier command may have changed this shell (its variables, functions or options), so "
                      "grants do not cover what it runs now");
  }
  // Asked about as the plain command, the user would approve what its words say, not what the
  // changed shell may run for them ("ls" after PATH was pointed elsewhere).
  if (ctx.shell_changed)
    return esc.forced(*command, ForcedPromptKind::Security,
                      "An earlier command may have changed this shell (its variables, functions or options), so what "
                      "this command runs may not be what its words say");
  // Explains to a user who already granted the program why the question comes back. Programs
  // without a grant are passed over and end at the plain question below.
  for (const auto& uncovered : uncovered_words(*command)) {
    if (!grants.contains("bash:" + uncovered.program)) continue;
    // Only a word with a leading dash is called an option: "-exec" reads "the option -exec", while
    // "CC=x" stands alone.
    const bool option = uncovered.word.starts_with("-");
    return esc.forced(*command, ForcedPromptKind::Security,
                      fmt::format("The grant of {} does not cover {}{}: it is not known to be harmless",
                                  uncovered.program, option ? "the option " : "", uncovered.word));
  }
  return esc.review_or_ask(*command, JudgmentSource::UnsandboxedBash);
}

// Before anything a sandboxed command may run, the user says whether commands may run where the
// sandbox cannot hide the workspace's secrets files; a refusal by policy needs no such question.
GateDecision resolve_sandboxed_bash(PermissionMode mode, const GateContext& ctx, const Escalation& esc,
                                    const PermissionFacts& facts, const nlohmann::json& arguments,
                                    const SessionGrants& grants) {
  // The command is judged first so that a denial stands as it is. Any other result, a pending
  // question included, gives way to the question about secrets files while that one is open.
  GateDecision decision = resolve_bash(mode, ctx, esc, facts, arguments, grants);
  auto command = fact_text(arguments, facts.command);
  if (!ctx.sandboxed || !command || decision.kind() == GateDecision::Kind::Deny) return decision;
  if (auto secrets = unhidden_secrets(ctx, grants))
    return esc.forced(*command, secrets->warning.kind, secrets->warning.detail);
  return decision;
}

// Judges every form of the path and combines the results: nothing blocked allows the read, only
// weak blocks ask, and a single stronger block allows it because the tool will refuse. Asking in
// that last case would have the user approve a read that then fails.
GateDecision resolve_read_path(const std::string& path, const GateContext& ctx, const Escalation& esc) {
  std::vector<path_policy::ReadBlock> blocks;
  const path_policy::ReadClassifier classifier;  // one snapshot for all forms of the path
  for (const auto& c : candidates(path, ctx)) {
    if (auto b = classifier.classify(c); b && !(path_policy::home_private_only(*b) && in_jail(c, ctx)))
      blocks.push_back(*b);
  }
  if (blocks.empty()) return GateDecision::allow();
  for (const auto& b : blocks)
    if (!b.weak) return GateDecision::allow();  // the reading tool refuses it itself
  // The forms may match different rules; the prompt names the first, which is the path as given
  // whenever that form was blocked.
  const auto& first = blocks.front();
  return esc.forced(path, ForcedPromptKind::SensitiveRead,
                    fmt::format("Reads a {} file, which may contain secrets: {}", first.label, first.matched));
}

}  // namespace

// The value of the source is the index, unchecked, so the names must stay in the order of the enum
// and a new source needs its name at the same position. For example, 0 gives "security" and 12
// gives "unsandboxed_bash".
std::string_view judgment_source_name(JudgmentSource source) {
  static constexpr std::string_view names[] = {"security",         "unparsed",        "network",
                                               "private_network",  "sensitive_read",  "sensitive_write",
                                               "outside_deletion", "mcp_destructive", "out_of_workspace_write",
                                               "mcp_call",         "kill_shell",      "unknown_tool",
                                               "unsandboxed_bash"};
  return names[static_cast<size_t>(source)];
}

GateDecision GateDecision::deny(std::string message) { return {Deny{std::move(message)}}; }

GateDecision GateDecision::ask(std::string subject, std::optional<ForcedWarning> warning) {
  return {Ask{std::move(subject), std::move(warning)}};
}

GateDecision GateDecision::judge(JudgmentRequest request) { return {Judge{std::move(request)}}; }

// The accessors return references, either into this decision or to a static empty value for kinds
// that lack the field. A reference into the decision is valid only as long as the decision itself.
const std::string& GateDecision::message() const {
  static const std::string none;
  const auto* deny = std::get_if<Deny>(&reason);
  return deny ? deny->message : none;
}

const std::string& GateDecision::subject() const {
  static const std::string none;
  if (const auto* ask = std::get_if<Ask>(&reason)) return ask->subject;
  if (const auto* judge = std::get_if<Judge>(&reason)) return judge->request.subject;
  return none;
}

// Empty both for decisions that carry no warning and for plain questions, so an empty result does
// not mean the call was allowed.
const std::optional<ForcedWarning>& GateDecision::warning() const {
  static const std::optional<ForcedWarning> none;
  if (const auto* ask = std::get_if<Ask>(&reason)) return ask->warning;
  if (const auto* judge = std::get_if<Judge>(&reason)) return judge->request.warning;
  return none;
}

// Returns the first warning that applies, in the order security, unparsed, network. A command that
// is both suspicious and talks to the network is therefore reported for the security reason alone.
std::optional<ForcedWarning> bash_forced_prompt(std::string_view command,
                                                const bash_security::CommandClassification& classification,
                                                bool skip_egress, const bash_security::AbsorbScope& scope) {
  if (auto text = bash_security::effective_warning(command, classification, scope))
    return ForcedWarning{ForcedPromptKind::Security, *text};
  if (!classification.parsed)
    return ForcedWarning{ForcedPromptKind::Unparsed, "Command could not be fully analyzed (too long or unparseable)"};
  // Placed after the other two checks, so an open sandbox network silences only the network
  // warning.
  if (skip_egress) return std::nullopt;
  if (auto egress = detect_egress(command, !scope.sandboxed)) return ForcedWarning{ForcedPromptKind::Network, *egress};
  return std::nullopt;
}

// The entry point for every tool. Null arguments are let through as a call without fields; other
// values that are not objects are denied. Protected writes are handled before any shortcut that
// allows, so neither Yolo mode, the workspace rule nor a grant can skip them.
GateDecision resolve_in(PermissionMode mode, const GateContext& ctx, std::string_view tool,
                        const nlohmann::json& arguments, const SessionGrants& grants) {
  // Every tool reads its fields from one object; anything else would be read differently here.
  if (!arguments.is_object() && !arguments.is_null()) return GateDecision::deny("tool arguments must be a JSON object");
  // One decision reads each folder's links once, however many targets lie below it.
  path_policy::ResolutionMemo memo;
  Escalation esc{ctx, tool, arguments, mode};
  const PermissionFacts& facts = tool_facts(tool);
  if (facts.question) return GateDecision::allow();
  // A tool that declares a command field is judged wholly as a shell command; its other facts,
  // such as its tier, play no part in the decision.
  if (!facts.command.empty()) return resolve_sandboxed_bash(mode, ctx, esc, facts, arguments, grants);

  const auto written = fact_text(arguments, facts.writes);
  if (written) {
    auto cands = candidates(*written, ctx);
    // All forms are checked for refusal before any is checked for a question. Otherwise a question
    // about the first form could hide that the second is refused outright.
    for (const auto& c : cands)
      if (auto refusal = path_policy::check_tool_write(c)) return GateDecision::deny(*refusal);
    const path_policy::ReadClassifier classifier;
    for (const auto& c : cands) {
      auto block = classifier.classify_write(c);
      // Looks at the place the path leads to and, on the next line, at the path as written, so a
      // link is caught whether it points into a launcher place or lies in one itself.
      if (!block) block = bash_security::launcher_place(path_policy::resolve_physical(c, true));
      if (!block) block = bash_security::launcher_place(c);
      if (block) {
        if (mode == PermissionMode::Yolo) return GateDecision::deny(yolo_write_text(*block));
        return esc.forced(*written, ForcedPromptKind::SensitiveWrite,
                          fmt::format("Writes to a {} ({})", block->label, block->matched));
      }
    }
  }
  // Past the write checks Yolo mode allows everything: private addresses, sensitive reads and
  // destructive MCP tools are not asked about.
  if (mode == PermissionMode::Yolo) return GateDecision::allow();

  // The first declared field that applies decides: a private URL, then a file address, then a
  // path. A resource address that names no file falls through to the path check and otherwise to
  // allow.
  if (facts.tier == PermissionTier::Read) {
    if (auto url = fact_text(arguments, facts.fetches); url && is_private_url(*url))
      return esc.forced(*url, ForcedPromptKind::PrivateNetwork,
                        fmt::format("Fetch targets a private or local network address: {}", *url));
    if (auto uri = fact_text(arguments, facts.reads_uri)) {
      auto path = file_uri_path(*uri);
      if (auto text = path ? bash_security::utf8_text(*path) : std::nullopt) return resolve_read_path(*text, ctx, esc);
    }
    if (auto path = fact_text(arguments, facts.reads)) return resolve_read_path(*path, ctx, esc);
    return GateDecision::allow();
  }

  const bool file_tool = !facts.writes.empty();
  // Only Auto mode lets writes inside the workspace through unasked. In the asking modes they go
  // on to the grants below and, without one, to a prompt.
  if (mode == PermissionMode::Auto && written && ctx.workspace && inside_workspace(*written, *ctx.workspace))
    return GateDecision::allow();
  std::string subject = subject_for(tool, arguments);
  if (!facts.server.empty()) {
    auto server = fact_text(arguments, facts.server);
    auto name = fact_text(arguments, facts.server_tool);
    // Without both names neither hints nor grants can be looked up, so the call goes straight to
    // approval.
    if (!server || !name) return esc.review_or_ask(subject, JudgmentSource::McpCall);
    auto it = ctx.mcp_hints.find(McpToolHints::key(*server, *name));
    // Tested before the read-only hint and the grants, so a tool declared both destructive and
    // read-only is still asked about, even when it has been granted.
    if (it != ctx.mcp_hints.end() && it->second.destructive)
      return esc.forced(subject, ForcedPromptKind::McpDestructive,
                        fmt::format("The MCP server declares {}/{} as destructive", *server, *name));
    // A server's read-only claim counts only when the hint is also marked trusted; otherwise a
    // grant is needed.
    if (it != ctx.mcp_hints.end() && it->second.read_only && it->second.trusted) return GateDecision::allow();
    // Stays empty when no hints are known for the tool; the grant lookup receives it along with
    // the two names.
    const std::string fingerprint = it != ctx.mcp_hints.end() ? it->second.fingerprint : std::string();
    if (grants.server_tool_granted(*server, *name, fingerprint)) return GateDecision::allow();
    return esc.review_or_ask(subject, JudgmentSource::McpCall);
  }
  if (facts.grant && grants.tool_granted(tool)) return GateDecision::allow();
  if (written) {
    // A path for which grant_path gives no key cannot match a file grant and goes on to approval.
    if (auto key_path = grant_path(fs::path(*written)); key_path && grants.file_granted(true, key_path->string()))
      return GateDecision::allow();
  }
  // Decided by what the tool declares, not by this call's arguments: a file tool called without
  // its path is still reported as a write outside the workspace.
  JudgmentSource source = file_tool           ? JudgmentSource::OutOfWorkspaceWrite
                          : facts.stops_shell ? JudgmentSource::KillShell
                                              : JudgmentSource::UnknownTool;
  return esc.review_or_ask(subject, source);
}

// Words the reason for a call that resolve_in has already allowed; it checks nothing itself. Its
// tests follow the order of the decisions there, so a new way to allow a call needs a matching
// line here, or it is reported as a grant by the last return.
std::string_view allow_source(PermissionMode mode, const GateContext& ctx, std::string_view tool,
                              const nlohmann::json& arguments) {
  if (mode == PermissionMode::Yolo) return "yolo mode";
  const PermissionFacts& facts = tool_facts(tool);
  const bool shell = !facts.command.empty();
  if (shell && !fact_text(arguments, facts.command)) return "no command (the tool reports it)";
  if (facts.question) return "the user answers in the question dialog";
  if (facts.tier == PermissionTier::Read) return "read-only tool";
  if (shell && ctx.sandboxed) return "runs in the sandbox";
  auto path = fact_text(arguments, facts.writes);
  if (mode == PermissionMode::Auto && path && ctx.workspace && inside_workspace(*path, *ctx.workspace))
    return "inside the workspace";
  return "session or remembered grant";
}

}  // namespace lumadrift::agent::permission
