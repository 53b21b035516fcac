#pragma once
// The permission decision for one tool call: run it, refuse it with a message, ask the user, or hand
// it to the automatic reviewer. Pure apart from the file-system probes of the path and command
// analyses; never fails.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "agent-core/src/bash_security/classification.h"
#include "agent-core/src/bash_security/warning_filter.h"
#include "agent-core/src/permission/evidence.h"
#include "agent-core/src/permission/session_grants.h"
#include "agent-core/src/permission/types.h"

namespace lumadrift::agent::permission {

// Why a call reached the judge: the eight forced-prompt kinds (same numbers), then these.
enum class JudgmentSource : uint8_t {
  Security = 0,
  Unparsed = 1,
  Network = 2,
  PrivateNetwork = 3,
  SensitiveRead = 4,
  SensitiveWrite = 5,
  OutsideDeletion = 6,
  McpDestructive = 7,
  OutOfWorkspaceWrite = 8,
  McpCall = 9,
  KillShell = 10,
  UnknownTool = 11,
  UnsandboxedBash = 12,
};
std::string_view judgment_source_name(JudgmentSource source);

// What the judge is asked about: the call, the facts computed about it from the gate's context, its
// subject and why it needs a review.
// NOLINTNEXTLINE(bugprone-exception-escape): the check misreads nlohmann::json's noexcept move constructor.
struct JudgmentRequest {
  std::string tool;
  nlohmann::json arguments;
  std::string subject;
  std::optional<ForcedWarning> warning;
  JudgmentSource source = JudgmentSource::UnknownTool;
  judgment::Evidence evidence;
  bool operator==(const JudgmentRequest&) const = default;
};

// The gate's answer with its reason: run it, refuse it with a message, ask the user about a subject
// (with why it must be shown), or hand it to the judge with what the judge is asked.
struct GateDecision {
  struct Allow {
    bool operator==(const Allow&) const = default;
  };
  struct Deny {
    std::string message;
    bool operator==(const Deny&) const = default;
  };
  struct Ask {
    std::string subject;
    std::optional<ForcedWarning> warning;
    bool operator==(const Ask&) const = default;
  };
  struct Judge {
    JudgmentRequest request;
    bool operator==(const Judge&) const = default;
  };
  // The alternatives in the order of Kind.
  enum class Kind { Allow, Deny, Ask, Judge };
  std::variant<Allow, Deny, Ask, Judge> reason;

  static GateDecision allow() { return {}; }
  static GateDecision deny(std::string message);
  static GateDecision ask(std::string subject, std::optional<ForcedWarning> warning);
  static GateDecision judge(JudgmentRequest request);

  Kind kind() const { return static_cast<Kind>(reason.index()); }
  // The refusal's message; empty unless denied.
  const std::string& message() const;
  // What the user or the judge is shown, and why it must be shown; empty unless asked or judged.
  const std::string& subject() const;
  const std::optional<ForcedWarning>& warning() const;
  // The judge's question, when judged.
  const JudgmentRequest* request() const {
    return std::get_if<Judge>(&reason) ? &std::get<Judge>(reason).request : nullptr;
  }
};

GateDecision resolve_in(PermissionMode mode, const GateContext& context, std::string_view tool,
                        const nlohmann::json& arguments, const SessionGrants& grants);

std::optional<ForcedWarning> bash_forced_prompt(std::string_view command,
                                                const bash_security::CommandClassification& classification,
                                                bool skip_egress, const bash_security::AbsorbScope& scope);

// The short label of an allowed call ("yolo mode", "runs in the sandbox", ...).
std::string_view allow_source(PermissionMode mode, const GateContext& context, std::string_view tool,
                              const nlohmann::json& arguments);

}  // namespace lumadrift::agent::permission
