#pragma once
// What the automatic reviewer is told: the fixed instructions (the system text of every judge call),
// the environment block built from the conversation's posture, and the review request that joins the
// environment, the transcript and the action with its evidence. Pure text builders; never fail.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent-core/src/judgment/transcript.h"
#include "agent-core/src/permission/evidence.h"
#include "agent-core/src/permission/resolve.h"

namespace lumadrift::agent::judgment {

// Every decision record carries it, so a stored decision names the rules it was made under.
inline constexpr std::string_view kRulesetVersion = "auto-review-2026-11-06.1";

extern const std::string_view REVIEWER_INSTRUCTIONS;

// The environment of a conversation as the reviewer sees it.
struct Posture {
  std::string os = "linux";
  std::vector<std::string> mcp_servers;
  std::optional<std::string> workspace;
  std::optional<JailProfile> jail;  // the present case only; none when commands run unconfined
  bool operator==(const Posture&) const = default;

  // The "<environment>" block, every value escaped.
  std::string render() const;
};

// The user text of a judge call: environment, transcript, then the action and its evidence.
std::string render_request(const Posture& posture, const AssembledTranscript& transcript,
                           const permission::JudgmentRequest& request);

}  // namespace lumadrift::agent::judgment
