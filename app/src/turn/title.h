#pragma once
// Conversation titles made by a language model: the model call, the automatic title that runs
// beside each chat turn, and the manual title the user asks for.
//
// A title call is one system text and one user text sent to the auxiliary tiny model (or the
// turn's own model). Every call runs under a cancellation token that the caller can cancel and that
// also fires after `kTitleCallTimeLimit`, so a stalled provider never keeps a title task alive.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/src/db/database.h"
#include "app/src/events/event_emitter.h"
#include "app/src/model_catalog/aux_models.h"
#include "platform/runtime/forward.h"

namespace lumadrift::app::chat {

inline constexpr std::chrono::seconds kTitleCallTimeLimit{60};
// A title is a dozen words; the bound leaves room for a model that reasons briefly first, and keeps a
// small local server from writing pages into a slot the chat turn is waiting for.
inline constexpr uint64_t kTitleMaxTokens = 256;

// Sends `system` as the model's instructions and `user` as the prompt; answers the final visible
// reply text or throws. Must end promptly once `cancel` fires.
using OneShotTextCall = std::function<std::string(const AuxModel& model, const std::string& system,
                                                  const std::string& user, const runtime::CancellationToken& cancel)>;

// The program's one-shot provider call.
OneShotTextCall provider_text_call();

// The cleaned title for one user text, asked of the tiny model (else `model`). Throws the call's
// error unchanged, "Generated title was unusable: {quoted raw reply}", or "Title generation timed
// out" / "Title generation was cancelled" when the token ended it.
std::string generate_conversation_title(const Database& db, std::string_view user_text, const ConversationModel& model,
                                        const OneShotTextCall& call, const runtime::CancellationToken& cancel);

struct AutoTitleInput {
  std::string conversation_id;
  std::string user_text;
  ConversationModel model;
};

// Names a conversation whose title is still empty from the turn's user text, then emits
// "conversation-updated" {"conversation_id", "title"}. A low-signal text defers to a later turn.
// While one attempt for a conversation is running, later turns start none; after an attempt whose
// model call failed or gave no usable title, this run of the program makes no more for that
// conversation (the manual title still can). Logs every outcome; never throws.
void auto_generate_title_if_needed(const Database& db, const EventEmitter& emit, const AutoTitleInput& input,
                                   const OneShotTextCall& call, const runtime::CancellationToken& cancel);

// A title for the conversation's first user message on its active branch, neither stored nor
// announced. Throws Error with the failure text.
std::string generate_conversation_title_manually(const Database& db, std::string_view conversation_id,
                                                 const OneShotTextCall& call, const runtime::CancellationToken& cancel);

}  // namespace lumadrift::app::chat
