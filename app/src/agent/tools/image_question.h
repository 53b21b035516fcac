#pragma once
// The read tool's answers about images: the image and the question go to one fixed vision model in
// a one-shot call with a system prompt for image analysis, and the model's reply comes back as
// text. The read tool frames the answer and the failure for its own model; nothing is framed,
// retried or logged here.

#include <string>
#include <string_view>

#include "agent-core/src/tools/read_image.h"
#include "app/src/agent/call_provider.h"
#include "app/src/model_catalog/aux_models.h"

namespace lumadrift::app {

inline constexpr std::string_view kImageQuestionSystemPrompt =
    "You analyze images on behalf of a chat assistant. Answer the user's question about the image accurately and "
    "concisely, in the same language as the question. Describe only what is visible; state uncertainty explicitly "
    "instead of guessing. If the image cannot be interpreted (corrupt, blank, unsupported), say so.";

// Immutable once built; shared by the read tool's calls of one turn, which may overlap.
class VisionQuestionResponder final : public agent::tools::ImageQuestionResponder {
 public:
  // `limits`: the turn's cancellation, so stopping the turn ends a pending question, and a time
  // limit, so a stalled vision provider cannot hold the tool call forever.
  explicit VisionQuestionResponder(chat::AuxModel model, CallLimits limits = {})
      : model_(std::move(model)), limits_(std::move(limits)) {}

  // The answer text, or the top-level message of the call's failure ("Unknown provider: x", the
  // provider's own error, "Model call timed out after 120 s", ...).
  Answer answer(std::string bytes, const std::string& mime, const std::string& question) const override;

  const chat::AuxModel& model() const { return model_; }

 private:
  chat::AuxModel model_;
  CallLimits limits_;
};

// The two messages of one question: the fixed system prompt, then the question with the image.
std::vector<ChatMessage> image_question_messages(std::string_view bytes, const std::string& mime,
                                                 const std::string& question);

}  // namespace lumadrift::app
