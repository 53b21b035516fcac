// The commands that answer the gate's and the model's questions and manage the device's permission
// settings: tool approvals, ask_user answers, MCP servers' questions, the sandbox status, the shell environment's
// passthrough list and the remembered grants.

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agent-core/src/permission_store/persistent_grant_store.h"
#include "agent-core/src/sandbox/backend.h"
#include "agent-core/src/tools/ask_user.h"
#include "agent-core/src/tools/shell_env.h"
#include "agent-core/src/tools/tool_args.h"
#include "app/src/agent/ask_user.h"
#include "app/src/commands/answers.h"
#include "app/src/commands/handlers.h"
#include "app/src/commands/permission_answer.h"
#include "app/src/mcp/elicitation.h"
#include "app/src/models/json_value.h"
#include "app/src/permission/approval_registry.h"
#include "app/src/state/app_state.h"
#include "app/src/storage/device_stores.h"
#include "platform/runtime/runtime.h"

namespace lumadrift::app::handlers {
namespace {

namespace shell_env = agent::shell_env;

// Handlers turn a call's arguments into typed answers and pass them to whoever is waiting: the
// approval registry or one of two brokers. Unknown actions and malformed arguments are refused
// before that hand-over, so a bad call does not use up a question. The settings handlers work on
// the device's stores instead and report store errors with their full chain of causes. A missing
// store reads as empty or zero, but saving to one fails.
constexpr std::string_view kSuggestionCandidates[] = {"SSH_AUTH_SOCK", "JAVA_HOME",   "GOPATH",       "GOROOT",
                                                      "NVM_DIR",       "NVM_BIN",     "PYENV_ROOT",   "RUSTUP_HOME",
                                                      "CARGO_HOME",    "VIRTUAL_ENV", "CONDA_PREFIX", "ANDROID_HOME",
                                                      "DOCKER_HOST",   "EDITOR",      "LC_CTYPE",     "HTTP_PROXY",
                                                      "HTTPS_PROXY",   "NO_PROXY",    "ALL_PROXY",    "http_proxy",
                                                      "https_proxy",   "no_proxy",    "all_proxy"};

// Empty when the device's store paths are unavailable; callers decide whether that is an error.
std::optional<shell_env::BashEnvStore> bash_env_store() {
  auto paths = device_store_paths();
  if (!paths) return std::nullopt;
  return shell_env::BashEnvStore(paths->bash_environment);
}

// Makes the whole chain of causes the message. Being `noreturn`, it lets the catch blocks below
// end without a return value.
[[noreturn]] void fail_with_chain(const Error& e) { throw Error(e.chain()); }

// Runs the operation on a blocking task and waits for its number. Without a store, both counting
// and clearing answer 0.
template <typename F>
int64_t on_grant_store(F operation) {
  const auto* store = agent::permission_store::persistent_grants();
  if (!store) return 0;
  // The task captures its own copy of the store, not the pointer.
  auto copy = *store;
  try {
    return runtime::spawn_blocking([copy, operation] { return static_cast<int64_t>(operation(copy)); }).join();
  } catch (const Error& e) {
    fail_with_chain(e);
  }
}

json bash_environment_view(const std::vector<std::string>& passthrough) {
  std::vector<std::string> suggestions;
  for (std::string_view name : kSuggestionCandidates) {
    // Suggests names that are set but not yet passed on. With GOPATH and EDITOR set and EDITOR
    // already in the list, GOPATH alone remains, provided the first check does not drop it.
    if (shell_env::is_allowlisted(name) || shell_env::is_secret_name(name)) continue;
    // `getenv` needs a terminated string, which a view does not promise. A variable set to an
    // empty value still counts as set.
    if (!std::getenv(std::string(name).c_str())) continue;
    if (std::find(passthrough.begin(), passthrough.end(), name) != passthrough.end()) continue;
    suggestions.emplace_back(name);
  }
  return models::to_json_value(answers::BashEnvironment{shell_env::allowlist(), passthrough, std::move(suggestions)});
}

}  // namespace

json resolve_permission(CommandCall& call) {
  ResolvePermissionRequest request;
  try {
    const auto it = call.args().find("request");
    if (it == call.args().end()) {
      // Thrown inside the try block so that a missing request gets the same prefix as a malformed
      // one.
      throw agent::tools::ArgsError("missing field `request`", 0);
    }
    agent::tools::read_arg_record(ResolvePermissionRequest::schema(), &request, parse_json_node(it->dump()));
  } catch (const agent::tools::ArgsError& e) {
    throw Error::format("invalid args `request` for command `resolve_permission`: {}", e.message());
  }
  const auto decision = parse_approval_decision(request.decision);
  if (!decision) throw Error::format("Unknown permission decision: {}", request.decision);
  auto& approvals = call.state().approvals;
  // Without a registry no question can be waiting, so the answer is false and not an error.
  if (!approvals) return false;
  return approvals->answer(request.request_id, request.remember, *decision);
}

json resolve_ask_user(CommandCall& call) {
  auto broker = call.managed<AskUserBroker>("broker");
  const auto request_id = call.arg<std::string>("requestId");
  const auto action = call.arg<std::string>("action");
  std::vector<agent::AskUserAnswer> answers;
  // Missing and null answers both mean an empty list.
  if (auto it = call.args().find("answers"); it != call.args().end() && !it->is_null()) {
    if (!it->is_array()) {
      throw Error("invalid args `answers` for command `resolve_ask_user`: invalid type: expected a sequence");
    }
    try {
      // One unreadable answer refuses the whole call, before the broker is reached.
      for (const auto& value : *it) answers.push_back(agent::answer_from_json(value));
    } catch (const Error& e) {
      throw Error::format("invalid args `answers` for command `resolve_ask_user`: {}", e.message());
    }
  }
  auto outcome = parse_response(action, std::move(answers));
  if (!outcome) throw Error::format("Unknown ask_user action: {}", action);
  return broker->answer(request_id, std::move(*outcome));
}

json resolve_mcp_elicitation(CommandCall& call) {
  auto broker = call.managed<ElicitationBroker>("broker");
  const auto request_id = call.arg<std::string>("requestId");
  const auto action = call.arg<std::string>("action");
  std::optional<json> content;
  // An explicit null is treated like missing content.
  if (auto it = call.args().find("content"); it != call.args().end() && !it->is_null()) content = *it;
  auto answer = parse_answer(action, std::move(content));
  if (!answer) throw Error::format("Unknown elicitation action: {}", action);
  return broker->answer(request_id, std::move(*answer));
}

json get_sandbox_status(CommandCall&) {
  const auto backend = agent::sandbox::detect_backend();
  answers::SandboxStatus status;
  // Without a backend the default status is returned.
  if (backend) status = {true, std::string(backend->name())};
  return models::to_json_value(status);
}

json get_bash_environment(CommandCall&) {
  auto store = bash_env_store();
  // Reading without a store shows an empty list, while `set_bash_environment` refuses to save.
  if (!store) return bash_environment_view({});
  try {
    return bash_environment_view(store->load().passthrough);
  } catch (const Error& e) {
    fail_with_chain(e);
  }
}

json set_bash_environment(CommandCall& call) {
  const auto names = call.arg<std::vector<std::string>>("passthrough");
  auto store = bash_env_store();
  if (!store) throw Error("Bash environment store is not initialized");
  try {
    // The view is built from what `save` returns, not from the names sent in.
    return bash_environment_view(store->save(names));
  } catch (const Error& e) {
    fail_with_chain(e);
  }
}

json count_permission_grants(CommandCall&) {
  return on_grant_store([](const agent::permission_store::PersistentGrantStore& s) { return s.count(); });
}

json clear_permission_grants(CommandCall&) {
  return on_grant_store([](const agent::permission_store::PersistentGrantStore& s) { return s.clear(); });
}

}  // namespace lumadrift::app::handlers
