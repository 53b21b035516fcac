/*
 * Runs a provider's model as the judge of tool calls and keeps the state around those judgments.
 * probe_judge tries request settings until one yields a verdict, and eligibility_for and
 * known_eligibility keep its result in a shared store under the judge's key. A denied action goes
 * from remember_denial through arm_override to take_override, which lets one matching call use it
 * up. load_transcript_history turns a stored conversation into the entries a judge reads. The
 * stores, lists and counters are process-wide, and the two lists have a mutex each.
 */
#include "app/src/permission/auto_review.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>

#include <fmt/format.h>

#include "agent-core/src/permission/tool_facts.h"
#include "agent-core/src/providers/provider_catalog.h"
#include "app/src/agent/agent_builder.h"
#include "app/src/agent/agent_streaming.h"
#include "app/src/agent/local_server_turns.h"
#include "app/src/agent/provider_messages.h"
#include "app/src/db/messages.h"
#include "app/src/db/steps.h"
#include "app/src/model_catalog/aux_models.h"
#include "app/src/storage/device_stores.h"
#include "platform/base/ascii.h"
#include "platform/base/error.h"
#include "platform/base/json_equal.h"
#include "platform/base/utf8.h"
#include "platform/log/logger.h"

namespace lumadrift::app {
namespace judgment = agent::judgment;
using nlohmann::json;

namespace {

std::string first_chars(std::string_view text, size_t n) { return std::string(utf8_prefix(text, n)); }

std::string_view error_log_word(judgment::JudgeError::Kind kind) {
  switch (kind) {
    case judgment::JudgeError::Kind::Transient: return "transient";
    case judgment::JudgeError::Kind::Rejected: return "rejected";
    case judgment::JudgeError::Kind::OutputBudget: return "out of output budget";
    case judgment::JudgeError::Kind::Cancelled: return "cancelled";
  }
  return "rejected";
}

std::string temperature_text(const std::optional<double>& t) { return t ? fmt::format("{}", *t) : "omitted"; }

// Both the same text, or neither a text.
bool member_matches(const json& a, const json& b, std::string_view field) {
  const std::string key(field);
  const json* x = a.is_object() && a.contains(key) ? &a.at(key) : nullptr;
  const json* y = b.is_object() && b.contains(key) ? &b.at(key) : nullptr;
  // A value that is present but not a string counts like a missing one. With "ls" on one side and
  // no member on the other the result is false; with the member missing on both sides it is true.
  bool xs = x && x->is_string(), ys = y && y->is_string();
  if (xs != ys) return false;
  return !xs || *x == *y;
}

// A shell call is the same call when the shell analysis would read the same command in the same
// folder; any other call when its whole arguments are the same.
bool arguments_match(const std::string& tool, const json& a, const json& b) {
  // For a tool whose facts name a command member, other arguments are ignored: two calls that
  // differ just in a timeout, say, still match. Tools without one need strictly equal JSON.
  const auto& facts = agent::permission::tool_facts(tool);
  if (!facts.command.empty())
    return member_matches(a, b, facts.command) && (facts.workdir.empty() || member_matches(a, b, facts.workdir));
  return json_equal_strict(a, b);
}

// Denials that may still be overridden, keyed by decision id with the oldest first, and overrides
// that wait for their call. No function here holds both mutexes at once, so there is no lock order
// to keep.
struct Memories {
  std::mutex recent_mutex;
  std::deque<std::pair<std::string, auto_review::PendingAction>> recent;
  std::mutex armed_mutex;
  std::vector<auto_review::PendingAction> armed;
};

Memories& memories() {
  static auto* m = new Memories();  // process-wide; never torn down at exit
  return *m;
}

}  // namespace

std::string ProviderJudge::label() const { return provider_type + "/" + model_id; }

// Built from provider, model and base URL alone; judges that differ just in api_key or api_style
// share one stored result.
std::string ProviderJudge::eligibility_key() const {
  return judgment::EligibilityCache::key(provider_type, model_id, base_url);
}

// Sends one request and turns exceptions derived from std::exception, while building the agent or
// streaming, into a JudgeError, so callers look at the reply instead of catching. Failures to
// build the agent return Rejected directly; everything after that passes through finish.
judgment::JudgeReply ProviderJudge::complete(judgment::JudgeCall call) {
  AgentConfig config = AgentConfig{}.with_system_prompt(call.system);
  config.max_tokens = call.max_tokens;
  config.temperature = call.temperature;
  if (call.thinking) config.additional_params = *call.thinking;

  // Optional so that the agent can be built inside the try block and still be there for the stream
  // call below.
  std::optional<llm::Agent> agent;
  try {
    agent.emplace(create_provider_agent(provider_type, model_id, api_key, base_url, api_style, config));
  } catch (const Error& e) {
    return judgment::JudgeError{judgment::JudgeError::Kind::Rejected, e.chain()};
  } catch (const std::exception& e) {
    return judgment::JudgeError{judgment::JudgeError::Kind::Rejected, e.what()};
  }
  LD_LOG_DEBUG("🛡️ [auto_review] Judge request to {} (temperature {}, max_tokens {})", label(),
               call.temperature ? fmt::format("{}", *call.temperature) : std::string("absent"), call.max_tokens);

  auto message = build_user_message(call.user, {}, {});
  auto finish = [&](judgment::JudgeReply reply) -> judgment::JudgeReply {
    // Tested before the reply is looked at, because a cancelled stream can end as an error or as
    // partial text. Either one would otherwise be taken for a provider failure or a finished
    // verdict.
    if (call.cancel.is_cancelled()) return judgment::JudgeError{judgment::JudgeError::Kind::Cancelled, {}};
    if (auto* error = std::get_if<judgment::JudgeError>(&reply)) {
      if (error->kind != judgment::JudgeError::Kind::Cancelled)
        LD_LOG_INFO("🛡️ [auto_review] Judge call to {} failed ({}): {}", label(), error_log_word(error->kind),
                    first_chars(error->message, 300));
    } else {
      LD_LOG_DEBUG("🛡️ [auto_review] Judge response from {} ({} bytes)", label(),
                   std::get<std::string>(reply).size());
    }
    return reply;
  };
  ChatResponse response;
  try {
    // The chunk callback does nothing with the text; the whole reply is read from response.content
    // afterwards.
    response = stream_chat_reporting_errors(std::move(*agent), std::move(message), {}, call.cancel, "auto_review",
                                            [](const std::string&, const StreamChunkType&) { return true; });
  } catch (const Error& e) {
    return finish(auto_review::classify_provider_error(e.chain()));
  } catch (const std::exception& e) {
    return finish(auto_review::classify_provider_error(e.what()));
  }
  // A failure can also arrive in the response without an exception. Any content that came with it
  // is dropped, so a cut-off reply is not read as a verdict.
  if (response.error) return finish(auto_review::classify_provider_error(*response.error));
  return finish(std::move(response.content));
}

namespace auto_review {

// Looks for the output limit notice first, ignoring case, so that running out of tokens is told
// apart from other provider errors. The qualified call below is needed: without judgment:: the
// name would find this function again.
judgment::JudgeError classify_provider_error(std::string_view text) {
  if (ascii_lower(text).find(ascii_lower(kMaxTokensNotice)) != std::string::npos)
    return {judgment::JudgeError::Kind::OutputBudget, std::string(text)};
  return judgment::classify_provider_error(text);
}

// The model configured for auto review wins; without one the caller's own judge is returned as a
// copy.
ProviderJudge resolve_classifier_model(const Database& db, const ProviderJudge& own) {
  if (auto aux = chat::model_from_setting(db, kAutoReviewModelKey)) {
    LD_LOG_INFO("🛡️ [auto_review] classifier: configured {} / {}", aux->provider_type, aux->model_id);
    return ProviderJudge(*aux);
  }
  return own;
}

// Extra request parameters that turn thinking off or keep it low, in the order probe_judge tries
// them. The first that works is kept, so order is preference. An unknown provider or a client kind
// without a case gives an empty list, which leaves probe_judge with its plain trial.
std::vector<json> thinking_candidates(std::string_view provider_type, const std::optional<std::string>& api_style) {
  static constexpr std::string_view efforts[] = {"none", "minimal", "low"};
  auto entry = agent::provider_catalog::resolve(provider_type);
  if (!entry) return {};
  std::vector<json> out;
  switch (entry->client_kind) {
    case agent::ClientKind::Responses:
      // The style decides the shape: with "chat_completions" the first candidate is
      // {"reasoning_effort":"none"}, otherwise {"reasoning":{"effort":"none"}}.
      for (auto effort : efforts) {
        if (api_style && *api_style == "chat_completions")
          out.push_back({{"reasoning_effort", effort}});
        else
          out.push_back({{"reasoning", {{"effort", effort}}}});
      }
      break;
    case agent::ClientKind::OpenAiCompatible:
    case agent::ClientKind::OpenRouter:
    case agent::ClientKind::Azure:
      for (auto effort : efforts) out.push_back({{"reasoning_effort", effort}});
      break;
    case agent::ClientKind::Anthropic:
      out.push_back({{"thinking", {{"type", "disabled"}}}});
      out.push_back({{"thinking", {{"type", "between_tools"}}}});
      out.push_back({{"thinking", {{"type", "adaptive"}, {"display", "omitted"}}}});
      break;
    case agent::ClientKind::Ollama: out.push_back({{"think", false}}); break;
    default: break;
  }
  return out;
}

judgment::EligibilityStore& eligibility_store() {
  static auto* store = new judgment::EligibilityStore();
  return *store;
}

// Asks the judge for a verdict on a fixed sample request, once per candidate setting, and stops at
// the first setting that gives one. The settings that worked travel in the result. With three
// thinking candidates there are four trials, and each may run twice because of the temperature
// retry, so at most eight attempts, not counting reruns after a turn on the same server.
judgment::Eligibility probe_judge(const std::shared_ptr<ProviderJudge>& judge,
                                  const runtime::CancellationToken& cancel) {
  const auto start = std::chrono::steady_clock::now();
  LD_LOG_INFO("🛡️ [auto_review] Probing {} as the auto-mode judge", judge->label());
  auto inputs = judgment::probe_inputs();
  const std::string request = judgment::render_request(inputs.posture, inputs.transcript, inputs.request);

  std::vector<std::optional<json>> trials;
  for (auto& candidate : thinking_candidates(judge->provider_type, judge->api_style)) trials.emplace_back(candidate);
  // The last trial sends no thinking parameters. It also keeps the list from being empty, which
  // the failure handling after the loop relies on.
  trials.emplace_back(std::nullopt);

  // The check ranks below the user's turns: on a server of this machine or network, which often
  // answers one request at a time, each attempt waits while a turn runs there, and one called off
  // by a turn that begins runs again after that turn.
  const ModelRoute route{judge->provider_type, judge->model_id, judge->api_key, judge->base_url, judge->api_style};
  const auto attempt = [&](const judgment::JudgeSettings& settings) {
    // Repeats only when the review was cancelled because the yield gave way to a turn. A cancelled
    // review without that came from elsewhere and goes back to the caller.
    for (;;) {
      if (!local_server_turns::wait_until_idle(route, cancel)) {
        judgment::Review cancelled;
        cancelled.outcome = judgment::ReviewOutcome::cancelled();
        return cancelled;
      }
      // Made anew in each round, after the wait, since a token that was called off cannot serve
      // the next attempt.
      const local_server_turns::Yield yield(route, cancel);
      auto review = judgment::review_text(judge, settings, request, yield.token());
      if (review.outcome.kind != judgment::ReviewOutcome::Kind::Cancelled || !yield.gave_way()) return review;
      LD_LOG_INFO("🛡️ [auto_review] Capability check of {} waits for a turn on the same server", judge->label());
    }
  };

  std::optional<judgment::ReviewFailure> last_failure;
  std::optional<judgment::Eligibility> result;
  for (const auto& thinking : trials) {
    // Fresh settings for each trial, so a temperature dropped in the previous one is tried again
    // here.
    judgment::JudgeSettings settings;
    settings.thinking = thinking;
    auto review = attempt(settings);
    // Some models refuse a request because it names a temperature, and that shows up as
    // Unavailable. One more attempt without it tells this case from a model that really cannot be
    // reached; the cleared value stays in settings and so in the result.
    if (review.outcome.kind == judgment::ReviewOutcome::Kind::Failed &&
        review.outcome.failure->kind == judgment::ReviewFailure::Kind::Unavailable && settings.temperature) {
      settings.temperature.reset();
      review = attempt(settings);
    }
    // Ends the whole probe, and the separate cause keeps a cancelled check distinguishable from a
    // model that failed it.
    if (review.outcome.kind == judgment::ReviewOutcome::Kind::Cancelled) {
      result = judgment::Eligibility::no("The capability check was cancelled.", judgment::IneligibleCause::Cancelled);
      break;
    }
    // Whatever is neither Cancelled nor Failed counts as success. What the verdict says plays no
    // part; the probe asks just whether the model can give one.
    if (review.outcome.kind != judgment::ReviewOutcome::Kind::Failed) {
      // The review may have ended with a larger output bound than it began with; storing that
      // bound lets later reviews start from it.
      settings.max_tokens = review.max_tokens;
      result = judgment::Eligibility::ok(settings);
      break;
    }
    last_failure = review.outcome.failure;
  }
  // No result means that every trial failed, so last_failure is set and can be dereferenced. The
  // reason given is that of the last trial, the one without thinking parameters.
  if (!result) {
    switch (last_failure->kind) {
      case judgment::ReviewFailure::Kind::Unavailable:
        result = judgment::Eligibility::no(fmt::format("The model could not be reached for review: {}",
                                                       last_failure->message),
                                           judgment::ineligible_cause_of_provider_error(last_failure->message));
        break;
      case judgment::ReviewFailure::Kind::Truncated:
        result = judgment::Eligibility::no(
            fmt::format("The model ran out of output budget before giving a verdict, even with {} tokens.",
                        judgment::kRaisedBudget),
            judgment::IneligibleCause::OutputBudget);
        break;
      case judgment::ReviewFailure::Kind::Unparseable:
        result = judgment::Eligibility::no("The model did not return a structured verdict.",
                                           judgment::IneligibleCause::NoVerdict);
        break;
    }
  }
  if (result->eligible) {
    const auto& s = result->settings;
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    LD_LOG_INFO("🛡️ [auto_review] {} is eligible as the judge ({:.1f}s, temperature {}, max_tokens {}, extra {})",
                judge->label(), seconds, temperature_text(s.temperature), s.max_tokens,
                s.thinking ? s.thinking->dump() : std::string("none"));
  } else {
    LD_LOG_WARN("🛡️ [auto_review] {} is not eligible as the judge ({}): {}", judge->label(),
                judgment::ineligible_cause_name(result->cause), result->reason);
  }
  return *result;
}

judgment::Eligibility eligibility_for(const std::shared_ptr<ProviderJudge>& judge,
                                      const runtime::CancellationToken& cancel) {
  // The lambda borrows judge and cancel by reference, so it must not be kept beyond this call.
  return eligibility_store().get_or_probe(judge->eligibility_key(), cancel, [&] { return probe_judge(judge, cancel); });
}

std::optional<judgment::Eligibility> known_eligibility(const std::shared_ptr<ProviderJudge>& judge) {
  // Captures the shared pointer by value because the probe may run after this function has
  // returned. The new token is shared with no caller, so this probe cannot be cancelled through
  // one.
  return eligibility_store().cached_or_probe_later(judge->eligibility_key(), [judge] {
    return probe_judge(judge, runtime::CancellationToken());
  });
}

// Logs only when the store reports a change.
void raise_budget(const std::string& key, uint32_t tokens) {
  if (eligibility_store().raise_budget(key, tokens))
    LD_LOG_INFO("🛡️ [auto_review] Judge output bound raised to {} tokens for later reviews", tokens);
}

std::optional<judgment::DecisionLog> decision_log() {
  auto paths = device_store_paths();
  if (!paths) return std::nullopt;
  return judgment::DecisionLog(paths->auto_review_log);
}

// Makes room first, so the list never grows past kRecentDenials. A denial pushed out this way can
// no longer be overridden: arm_override will not find its id.
void remember_denial(const std::string& decision_id, PendingAction action) {
  auto& m = memories();
  std::lock_guard lock(m.recent_mutex);
  while (m.recent.size() >= kRecentDenials) m.recent.pop_front();
  m.recent.emplace_back(decision_id, std::move(action));
}

// Moves a remembered denial to the armed list and returns a copy for the caller. The conversation
// must match as well as the id, so one conversation cannot arm another's denial. A second call
// with the same id gets nullopt, since the first removed the entry.
std::optional<PendingAction> arm_override(const std::string& conversation_id, const std::string& decision_id) {
  auto& m = memories();
  std::optional<PendingAction> action;
  {
    std::lock_guard lock(m.recent_mutex);
    auto it = std::find_if(m.recent.begin(), m.recent.end(), [&](const auto& pair) {
      return pair.first == decision_id && pair.second.conversation_id == conversation_id;
    });
    if (it == m.recent.end()) return std::nullopt;
    action = std::move(it->second);
    m.recent.erase(it);
  }
  // The first lock is already released here. For a moment the action is in neither list, and a
  // take_override running then finds nothing.
  std::lock_guard lock(m.armed_mutex);
  m.armed.push_back(*action);
  return action;
}

// Uses up one armed override for a call that matches in conversation, tool and arguments. If a
// command was armed once, the first matching call gets the action and an identical second call
// gets nullopt. The oldest match goes first.
std::optional<PendingAction> take_override(const std::string& conversation_id, const std::string& tool_name,
                                           const json& arguments) {
  auto& m = memories();
  std::lock_guard lock(m.armed_mutex);
  for (auto it = m.armed.begin(); it != m.armed.end(); ++it) {
    if (it->conversation_id == conversation_id && it->tool_name == tool_name &&
        arguments_match(tool_name, it->arguments, arguments)) {
      PendingAction action = std::move(*it);
      m.armed.erase(it);
      return action;
    }
  }
  return std::nullopt;
}

// Leaves the recent denials alone, so they can still be armed afterwards; forget_conversation
// removes those too.
void clear_overrides(const std::string& conversation_id) {
  auto& m = memories();
  std::lock_guard lock(m.armed_mutex);
  std::erase_if(m.armed, [&](const PendingAction& a) { return a.conversation_id == conversation_id; });
}

// Drops the conversation's armed overrides, remembered denials and denial counters. Each step
// takes and releases its own lock, so other threads may see the state between two steps.
void forget_conversation(const std::string& conversation_id) {
  clear_overrides(conversation_id);
  {
    auto& m = memories();
    std::lock_guard lock(m.recent_mutex);
    std::erase_if(m.recent, [&](const auto& pair) { return pair.second.conversation_id == conversation_id; });
  }
  denial_counters().forget(conversation_id);
}

judgment::DenialCounters& denial_counters() {
  static auto* counters = new judgment::DenialCounters();
  return *counters;
}

}  // namespace auto_review

// Builds the judge's view of a conversation: earlier user messages, the tool calls made in
// replies, and the current text last. Database errors do not reach the caller; with unreadable
// messages the result is just the current text.
std::vector<judgment::TranscriptEntry> load_transcript_history(const Database& db, const std::string& conversation_id,
                                                               const std::string& message_id, const std::string& text) {
  std::vector<models::Message> messages;
  try {
    messages = db::list_messages_by_conversation(db, conversation_id, std::nullopt, std::nullopt);
  } catch (const Error& e) {
    LD_LOG_WARN("🛡️ [auto_review] Transcript history unreadable: {}", e.chain());
  } catch (const std::exception& e) {
    LD_LOG_WARN("🛡️ [auto_review] Transcript history unreadable: {}", e.what());
  }
  // The current message may already be stored, and its text is appended from the argument at the
  // end, so keeping it would show it twice. Removing it before the cut below also keeps it from
  // taking one of the history places.
  std::erase_if(messages, [&](const models::Message& m) { return m.id == message_id; });
  // Cuts from the front, so the tail of the list stays.
  if (messages.size() > kTranscriptHistoryMessages)
    messages.erase(messages.begin(), messages.end() - static_cast<std::ptrdiff_t>(kTranscriptHistoryMessages));

  std::unordered_map<std::string, std::vector<models::ToolCall>> calls_by_reply;
  try {
    calls_by_reply = db::get_tool_calls_of_replies(db, messages);
  } catch (const std::exception&) {
    // Call lists that cannot be read contribute nothing.
  }

  std::vector<judgment::TranscriptEntry> out;
  for (const auto& message : messages) {
    // User messages contribute their text, but replies only their tool calls: what the assistant
    // wrote never enters the transcript.
    if (message.sender_type == "user") {
      out.push_back(judgment::TranscriptEntry::user(message.content));
    } else if (models::is_reply(message)) {
      const auto found = calls_by_reply.find(message.id);
      if (found == calls_by_reply.end()) continue;
      for (const auto& call : found->second) {
        // Parsed with exceptions off. Missing or malformed input becomes null, and the call is
        // still listed under its tool name instead of vanishing from the history.
        json input = nullptr;
        if (call.tool_input) {
          input = json::parse(*call.tool_input, nullptr, false);
          if (input.is_discarded()) input = nullptr;
        }
        out.push_back(judgment::TranscriptEntry::tool_input(call.tool_name, std::move(input)));
      }
    }
  }
  out.push_back(judgment::TranscriptEntry::user(text));
  return out;
}

}  // namespace lumadrift::app
