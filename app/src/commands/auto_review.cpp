// The auto-review commands: the markers of a conversation's review decisions, "run anyway" for one
// denial, and whether a model or conversation would be judged or asked.

#include "app/src/commands/auto_review.h"

#include "app/src/agent/local_server_turns.h"
#include "app/src/commands/handlers.h"
#include "app/src/db/model_rows.h"
#include "app/src/db/providers.h"
#include "app/src/model_catalog/aux_models.h"
#include "app/src/models/json_value.h"
#include "app/src/permission/auto_review.h"
#include "app/src/state/app_state.h"
#include "platform/base/error.h"
#include "platform/log/logger.h"
#include "platform/runtime/runtime.h"

namespace lumadrift::app {
namespace judgment = agent::judgment;

std::span<const std::string_view> enum_names(const AutoReviewMarkerKind*) {
  static constexpr std::string_view kNames[] = {"allowed", "denied", "failed", "jail_denied"};
  return kNames;
}

const models::RecordSchema& record_schema(const AutoReviewMarker*) {
  using R = AutoReviewMarker;
  static const models::FieldDef fields[] = {
      models::field<&R::decision_id>("decisionId"),
      models::field<&R::tool_call_id>("toolCallId"),
      models::field<&R::kind>("kind"),
      models::field<&R::risk_level>("riskLevel"),
      models::field<&R::user_authorization>("userAuthorization"),
      models::field<&R::rationale>("rationale"),
      models::field<&R::duration_ms>("durationMs"),
      models::field<&R::overridden>("overridden"),
  };
  static const models::RecordSchema schema{"AutoReviewMarker", fields};
  return schema;
}

const models::RecordSchema& record_schema(const RunAnywayTicket*) {
  static const models::FieldDef fields[] = {
      models::field<&RunAnywayTicket::tool_name>("toolName"),
      models::field<&RunAnywayTicket::subject>("subject"),
      models::field<&RunAnywayTicket::unsandboxed>("unsandboxed"),
  };
  static const models::RecordSchema schema{"RunAnywayTicket", fields};
  return schema;
}

std::span<const std::string_view> enum_names(const AutoReviewResolution*) {
  static constexpr std::string_view kNames[] = {"judged", "ask"};
  return kNames;
}

const models::RecordSchema& record_schema(const AutoReviewStatus*) {
  static const models::FieldDef fields[] = {
      models::field<&AutoReviewStatus::resolution>("resolution"),
      models::field<&AutoReviewStatus::reason>("reason"),
      models::field<&AutoReviewStatus::cause>("cause"),
      models::field<&AutoReviewStatus::judge>("judge"),
  };
  static const models::RecordSchema schema{"AutoReviewStatus", fields};
  return schema;
}

std::optional<json> marker_from_record(const judgment::DecisionRecord& record) {
  AutoReviewMarker m;
  if (record.outcome == "allow")
    m.kind = AutoReviewMarkerKind::Allowed;
  else if (record.outcome == "deny")
    m.kind = AutoReviewMarkerKind::Denied;
  else if (record.outcome == "failed")
    m.kind = AutoReviewMarkerKind::Failed;
  else if (record.outcome == "jail_denied")
    m.kind = AutoReviewMarkerKind::JailDenied;
  else
    return std::nullopt;
  m.decision_id = record.id;
  m.tool_call_id = record.tool_call_id;
  m.risk_level = record.risk_level;
  m.user_authorization = record.user_authorization;
  if (m.kind != AutoReviewMarkerKind::Failed) m.rationale = record.rationale;
  if (m.kind != AutoReviewMarkerKind::JailDenied) m.duration_ms = record.duration_ms;
  m.overridden = record.overridden_at.has_value();
  return models::to_json_value(m);
}

json list_auto_review_markers(const std::optional<judgment::DecisionLog>& log, const std::string& conversation_id) {
  json out = json::array();
  if (!log) return out;
  std::vector<judgment::DecisionRecord> records;
  try {
    records = runtime::spawn_blocking([log = *log, conversation_id] {
                return log.list_for_conversation(conversation_id);
              }).join();
  } catch (const Error& e) {
    // The page shows one line: the causes say what went wrong below the read.
    throw Error(e.chain());
  }
  for (const auto& record : records)
    if (auto marker = marker_from_record(record)) out.push_back(std::move(*marker));
  return out;
}

json auto_review_run_anyway(const AppState& state, const std::optional<judgment::DecisionLog>& log,
                            const std::string& conversation_id, const std::string& decision_id) {
  ensure_no_generation(state, conversation_id);
  auto action = auto_review::arm_override(conversation_id, decision_id);
  if (!action) throw Error("This action can no longer be run from here");
  if (log) {
    try {
      runtime::spawn_blocking([log = *log, decision_id] { log.mark_override(decision_id); }).join();
    } catch (const Error& e) {
      LD_LOG_WARN("🛡️ [auto_review] Override not logged: {}", e.chain());
    } catch (const std::exception& e) {
      LD_LOG_WARN("🛡️ [auto_review] Override log task failed: {}", e.what());
    }
  }
  LD_LOG_INFO("🛡️ [auto_review] Run-anyway armed for {} {}", action->tool_name, action->subject);
  return models::to_json_value(RunAnywayTicket{action->tool_name, action->subject, action->unsandboxed});
}

json get_auto_review_status(const Database& db, const std::optional<std::string>& model_db_id,
                            const std::optional<std::string>& conversation_id, bool recheck) {
  chat::AuxModel model;
  if (model_db_id) {
    std::optional<models::Model> row;
    std::optional<models::Provider> provider;
    try {
      row = db::get_model(db, *model_db_id);
      if (row) provider = db::get_provider(db, row->provider_id);
    } catch (const Error& e) {
      throw Error(e.message());
    }
    if (!row) throw Error("Model not found");
    if (!provider) throw Error("Provider not found");
    model = chat::AuxModel{provider->provider_type, row->model_id, provider->api_key, provider->base_url,
                           provider->api_style};
  } else if (conversation_id) {
    model = chat::get_conversation_provider_info(db, *conversation_id);
  } else {
    throw Error("A model or conversation is required");
  }
  ProviderJudge own(model.provider_type, model.model_id, model.api_key, model.base_url, model.api_style);
  auto judge = std::make_shared<ProviderJudge>(auto_review::resolve_classifier_model(db, own));
  if (recheck) auto_review::eligibility_store().cache().invalidate(judge->eligibility_key());
  // Nothing cancels a status probe: it runs until it ends by itself.
  auto eligibility = auto_review::eligibility_for(judge, runtime::CancellationToken());
  AutoReviewStatus status;
  status.resolution = eligibility.eligible ? AutoReviewResolution::Judged : AutoReviewResolution::Ask;
  if (!eligibility.eligible) {
    status.reason = eligibility.reason;
    status.cause = std::string(judgment::ineligible_cause_name(eligibility.cause));
  }
  status.judge = judge->label();
  return models::to_json_value(status);
}

namespace handlers {

json list_auto_review_markers(CommandCall& call) {
  return app::list_auto_review_markers(auto_review::decision_log(), call.arg<std::string>("conversationId"));
}

json auto_review_run_anyway(CommandCall& call) {
  return app::auto_review_run_anyway(call.state(), auto_review::decision_log(), call.arg<std::string>("conversationId"),
                                     call.arg<std::string>("decisionId"));
}

json get_auto_review_status(CommandCall& call) {
  return app::get_auto_review_status(*call.state().db, call.arg<std::optional<std::string>>("modelDbId"),
                                     call.arg<std::optional<std::string>>("conversationId"),
                                     call.arg<std::optional<bool>>("recheck").value_or(false));
}

// Whether the message box holds text: the capability check keeps off a local server meanwhile.
json note_composer_text(CommandCall& call) {
  local_server_turns::note_composer_text(call.arg<bool>("hasText"));
  return nullptr;
}

}  // namespace handlers
}  // namespace lumadrift::app
