// lumadrift-policy: runs the permission decision for one bash command as the permission gate and the
// shell tool's pre-flight check would, without running anything, and prints the outcome as one JSON
// line. For auditing the policy by hand and from tests.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent-core/src/bash_security/classify.h"
#include "agent-core/src/bash_security/write_targets.h"
#include "agent-core/src/permission/resolve.h"
#include "agent-core/src/permission/tool_facts.h"
#include "agent-core/src/permission_store/persistent_grant_store.h"
#include "agent-core/src/policy/path_policy.h"
#include "agent-core/src/tools/bash.h"

namespace {

namespace fs = std::filesystem;
using namespace lumadrift::agent;

// Goes to stdout for --help and to stderr after a usage error, so a caller reading stdout never
// takes a complaint for a result.
constexpr std::string_view kUsage =
    "usage: lumadrift-policy --mode ask|auto|yolo [--sandboxed] [--network] --workspace DIR\n"
    "                        [--cwd DIR] [--workdir DIR] [--grant KEY]... -- COMMAND\n"
    "\n"
    "Decides one bash command as the permission gate would, without running it, and prints one JSON\n"
    "line: {\"decision\": \"allow\"|\"ask\"|\"deny\", \"label\", \"warning\", \"message\", \"write_check\"}.\n"
    "\n"
    "  --mode MODE      the conversation's permission mode\n"
    "  --sandboxed      the command runs inside the operating-system sandbox\n"
    "  --network        the sandbox's network is open for the session\n"
    "  --workspace DIR  the project folder\n"
    "  --cwd DIR        the shell session's current directory (default: the workspace)\n"
    "  --workdir DIR    the call's \"workdir\" argument\n"
    "  --grant KEY      a session grant key, such as \"bash:git status\" (repeatable)\n"
    "\n"
    "The home folder and the data and cache folders come from HOME, XDG_DATA_HOME and XDG_CACHE_HOME;\n"
    "remembered grants are read from the data folder.\n";

// The program's identifier: its data and cache folders are named after it.
constexpr std::string_view kAppIdentifier = "app.lumadrift.desktop";

// Status 2 marks bad arguments. A decision ends with status 0 even when it is a deny, so callers
// must read the JSON to learn the outcome.
int usage_error(std::string_view problem) {
  std::cerr << "lumadrift-policy: " << problem << "\n\n" << kUsage;
  return 2;
}

// An unset, empty or relative variable counts as not given: XDG_DATA_HOME=data is passed over and
// the fallback under the home folder is used. With no home folder either, the result is empty and
// the caller skips what depends on it.
std::optional<fs::path> xdg_dir(const char* variable, const char* fallback) {
  if (const char* v = std::getenv(variable); v && *v == '/') return fs::path(v);
  if (auto home = path_policy::home_dir()) return *home / fallback;
  return std::nullopt;
}

using Json = nlohmann::ordered_json;  // keys in the order the output documents them

// A default-built Json is null, so an absent text still prints its key.
Json text_or_null(const std::optional<std::string>& s) { return s ? Json(*s) : Json(); }

}  // namespace

// NOLINTNEXTLINE(bugprone-exception-escape): an unexpected exception ends this developer's tool loudly.
int main(int argc, char** argv) {
  // Left empty until the option is seen, so a missing --mode is reported rather than replaced by a
  // default.
  std::optional<permission::PermissionMode> mode;
  permission::GateContext context;
  std::optional<std::string> workdir;
  std::vector<std::string> grants;
  std::optional<std::string> command;

  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    // Captures `i` by reference and moves it onto the value, so the loop's own ++i then steps to
    // the next option. With `--mode ask` at 1 and 2, `i` is 2 on return and 3 on the next round.
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (a == "-h" || a == "--help") {
      std::cout << kUsage;
      return 0;
    } else if (a == "--mode") {
      auto v = value();
      if (!v) return usage_error("--mode needs a value");
      if (*v == "ask")
        mode = permission::PermissionMode::Ask;
      else if (*v == "auto")
        mode = permission::PermissionMode::Auto;
      else if (*v == "yolo")
        mode = permission::PermissionMode::Yolo;
      else
        return usage_error("unknown mode: " + *v);
    } else if (a == "--sandboxed") {
      context.sandboxed = true;
    } else if (a == "--network") {
      context.network_open = true;
    } else if (a == "--workspace" || a == "--cwd" || a == "--workdir" || a == "--grant") {
      // These four share the check for a missing value. A repeated folder option replaces the
      // earlier one, while each --grant adds a key.
      auto v = value();
      if (!v) return usage_error(std::string(a) + " needs a value");
      if (a == "--workspace")
        context.workspace = fs::path(*v);
      else if (a == "--cwd")
        context.session_cwd = fs::path(*v);
      else if (a == "--workdir")
        workdir = *v;
      else
        grants.push_back(*v);
    } else if (a == "--") {
      if (i + 1 >= argc) return usage_error("no command after --");
      command = argv[i + 1];
      // The words are joined with single spaces, so `-- git status` and `-- "git status"` judge
      // the same command. Quotes the calling shell removed are not put back: a command that
      // depends on its quoting must be passed as one argument.
      for (int k = i + 2; k < argc; ++k) *command += std::string(" ") + argv[k];
      // What follows `--` belongs to the command, even a word such as --help, so option parsing
      // stops here.
      break;
    } else {
      return usage_error("unknown argument: " + std::string(a));
    }
  }
  // Checked after the loop because the options may come in any order.
  if (!mode) return usage_error("--mode is required");
  if (!context.workspace) return usage_error("--workspace is required");
  if (!command) return usage_error("the command goes after --");

  // The private folders as the program's start-up registers them.
  auto data_dir = xdg_dir("XDG_DATA_HOME", ".local/share");
  auto cache_dir = xdg_dir("XDG_CACHE_HOME", ".cache");
  if (data_dir) {
    // Registration comes before the decision and the write check below, so both run with these
    // folders known. The skills folder lies inside the private data folder and needs its own
    // exception.
    path_policy::register_private_dir(*data_dir / kAppIdentifier);
    path_policy::register_private_exception(*data_dir / kAppIdentifier / "skills");
  }
  if (cache_dir) path_policy::register_private_dir(*cache_dir / kAppIdentifier / "tool-outputs");

  // Keys from --grant and remembered keys go into one set, so the decision sees no difference
  // between them.
  permission::SessionGrants session;
  for (auto& g : grants) session.insert(std::move(g));
  if (data_dir) {
    try {
      permission_store::PersistentGrantStore store(*data_dir / kAppIdentifier / "permission_grants.db");
      for (const auto& k : store.keys()) session.insert(k);
    } catch (const std::exception& e) {
      // A store that cannot be read does not stop the run: the decision goes on with the grants
      // gathered so far, and the note goes to stderr to keep stdout to its one JSON line.
      std::cerr << "lumadrift-policy: remembered grants not read: " << e.what() << "\n";
    }
  }

  // The one tool this command judges, with the facts the shell tool declares.
  static constexpr permission::DeclaredToolFacts kShell[] = {{"bash", &BashArgs::kPermission}};
  // Must precede resolve_in, which is given the tool by its name alone.
  permission::declare_tool_facts(kShell);
  nlohmann::json arguments = {{"command", *command}};
  // The key is left out when there is no --workdir, rather than set to null.
  if (workdir) arguments["workdir"] = *workdir;
  auto decision = permission::resolve_in(*mode, context, "bash", arguments, session);

  Json out;
  switch (decision.kind()) {
    case permission::GateDecision::Kind::Allow: out["decision"] = "allow"; break;
    case permission::GateDecision::Kind::Deny: out["decision"] = "deny"; break;
    // A review by the judge is an ask the model answers instead of the user.
    case permission::GateDecision::Kind::Ask:
    case permission::GateDecision::Kind::Judge: out["decision"] = "ask"; break;
  }
  // The source of the permission is asked for with the same mode, context and arguments as the
  // decision; for an ask or a deny the label is null.
  out["label"] = decision.kind() == permission::GateDecision::Kind::Allow
                     ? Json(permission::allow_source(*mode, context, "bash", arguments))
                     : Json();
  // Not tied to the kind of decision: whenever a warning is present it is printed. Each branch
  // sets the key, so the output keeps its shape.
  if (const auto& warning = decision.warning()) {
    out["warning"] = Json::object();
    out["warning"]["kind"] = permission::forced_prompt_name(warning->kind);
    out["warning"]["detail"] = warning->detail;
  } else {
    out["warning"] = Json();
  }
  out["message"] = decision.kind() == permission::GateDecision::Kind::Deny ? Json(decision.message()) : Json();

  // The shell tool's pre-flight: its working directory, plus the home folder when the command may
  // change directory.
  std::optional<fs::path> base = context.session_cwd ? context.session_cwd : context.workspace;
  auto cwd = bash_security::BashCwd::make(workdir, base, false);
  std::vector<fs::path> candidates;
  if (cwd.path) candidates.push_back(*cwd.path);
  // A bare `cd` goes to the home folder, so in `cd && touch x` the relative target lies there and
  // not in the working directory. Both folders are then candidates for the check.
  if (bash_security::changes_directory(*command))
    if (auto home = path_policy::home_dir()) candidates.push_back(*home);
  // Computed whatever the decision was, and reported beside it without changing it; null when the
  // check returns no text.
  out["write_check"] = text_or_null(bash_security::check_write_targets(*command, candidates));

  // Arguments may hold bytes that are not valid UTF-8, on which dump would throw by default;
  // `replace` prints a substitute character instead. The indent of -1 keeps the output on one
  // line, since line breaks inside strings are escaped.
  std::cout << out.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
  return 0;
}
