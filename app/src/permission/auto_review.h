#pragma once
// The application's side of automatic review: the judge over the chat's own provider layer, the
// choice of the judge model, the judge's view of the stored conversation, the process-wide
// eligibility store with the probe of a provider judge, and the memory of denials that the user can
// overrule ("run anyway").
//
// Threads: everything here may be called from any task. The probe and the judge calls block on the
// network and honour their cancellation tokens; the database readers block on the store.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent-core/src/judgment/decision_log.h"
#include "agent-core/src/judgment/engine.h"
#include "agent-core/src/judgment/host.h"
#include "agent-core/src/judgment/transcript.h"
#include "app/src/db/database.h"
#include "app/src/model_catalog/model_route.h"
#include "platform/runtime/cancellation.h"

namespace lumadrift::app {

inline constexpr std::string_view kAutoReviewModelKey = "auto_review_model_id";
inline constexpr size_t kTranscriptHistoryMessages = 40;
inline constexpr size_t kRecentDenials = 256;

// A judge model reached through the same provider layer as the chat.
class ProviderJudge final : public agent::judgment::JudgeModel {
 public:
  ProviderJudge(std::string provider_type, std::string model_id, std::optional<std::string> api_key,
                std::optional<std::string> base_url, std::optional<std::string> api_style)
      : provider_type(std::move(provider_type)),
        model_id(std::move(model_id)),
        api_key(std::move(api_key)),
        base_url(std::move(base_url)),
        api_style(std::move(api_style)) {}
  explicit ProviderJudge(const ModelRoute& route)
      : ProviderJudge(route.provider_type, route.model_id, route.api_key, route.base_url, route.api_style) {}

  // "{provider type}/{model id}".
  std::string label() const override;
  // One user message, no history; the reply's answer text or a classified error.
  agent::judgment::JudgeReply complete(agent::judgment::JudgeCall call) override;
  // The judge's key in the eligibility store.
  std::string eligibility_key() const;

  std::string provider_type;
  std::string model_id;
  std::optional<std::string> api_key;
  std::optional<std::string> base_url;
  std::optional<std::string> api_style;
};

namespace auto_review {

// The stream driver's max-tokens notice reads as an exhausted budget; otherwise the agent library's
// reading.
agent::judgment::JudgeError classify_provider_error(std::string_view text);

// The model the setting names, else a copy of the turn's own judge identity.
ProviderJudge resolve_classifier_model(const Database& db, const ProviderJudge& own);

// The reasoning settings to try, lowest first, for the judge's provider.
std::vector<nlohmann::json> thinking_candidates(std::string_view provider_type,
                                                const std::optional<std::string>& api_style);

agent::judgment::EligibilityStore& eligibility_store();
// The cached answer for this judge, or the answer of a probe.
agent::judgment::Eligibility eligibility_for(const std::shared_ptr<ProviderJudge>& judge,
                                             const runtime::CancellationToken& cancel);
// The cached answer for this judge; when there is none yet, a probe starts in the background and
// the answer is empty: a chat turn never waits for the check.
std::optional<agent::judgment::Eligibility> known_eligibility(const std::shared_ptr<ProviderJudge>& judge);
// The probe itself, without the store (the store runs it at most once per judge at a time).
agent::judgment::Eligibility probe_judge(const std::shared_ptr<ProviderJudge>& judge,
                                         const runtime::CancellationToken& cancel);
void raise_budget(const std::string& key, uint32_t tokens);

// The device-local decision log once the device stores are set up.
std::optional<agent::judgment::DecisionLog> decision_log();

// One denied action the user may release.
struct PendingAction {
  std::string conversation_id;
  std::string tool_name;
  std::string subject;
  nlohmann::json arguments;
  bool unsandboxed = false;
  bool operator==(const PendingAction&) const = default;
};

void remember_denial(const std::string& decision_id, PendingAction action);
std::optional<PendingAction> arm_override(const std::string& conversation_id, const std::string& decision_id);
std::optional<PendingAction> take_override(const std::string& conversation_id, const std::string& tool_name,
                                           const nlohmann::json& arguments);
void clear_overrides(const std::string& conversation_id);
void forget_conversation(const std::string& conversation_id);
agent::judgment::DenialCounters& denial_counters();

}  // namespace auto_review

// The judge's history of a stored conversation: user texts and tool inputs of the last 40 messages
// other than the turn's own, then the turn's request.
std::vector<agent::judgment::TranscriptEntry> load_transcript_history(const Database& db,
                                                                      const std::string& conversation_id,
                                                                      const std::string& message_id,
                                                                      const std::string& text);

}  // namespace lumadrift::app
