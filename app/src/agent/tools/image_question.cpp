/*
 * Packs image bytes and a question into a two-message chat, sends it through call_provider and
 * returns the reply text or an error string. Exceptions derived from std::exception end here, so
 * the caller receives a failed call as data.
 */
#include "app/src/agent/tools/image_question.h"

#include <exception>

#include "platform/base/encoding.h"

namespace lumadrift::app {

std::vector<ChatMessage> image_question_messages(std::string_view bytes, const std::string& mime,
                                                 const std::string& question) {
  std::vector<ChatMessage> messages(2);
  messages[0].role = "system";
  messages[0].content = std::string(kImageQuestionSystemPrompt);
  messages[1].role = "user";
  messages[1].content = question;
  // Base64 turns every 3 bytes into 4 characters, so this copy is about a third larger than the
  // image.
  messages[1].images.push_back(ImageData{base64_encode(bytes), mime});
  return messages;
}

agent::tools::ImageQuestionResponder::Answer VisionQuestionResponder::answer(std::string bytes, const std::string& mime,
                                                                             const std::string& question) const {
  std::vector<ChatMessage> messages = image_question_messages(bytes, mime, question);
  // Swapping with a temporary frees the buffer before the call, whereas clear() may keep its
  // capacity.
  std::string().swap(bytes);  // only the Base64 copy is needed from here on
  try {
    ChatResponse reply = call_provider(model_, std::move(messages), limits_);
    return Answer{std::move(reply.content), {}};
  } catch (const std::exception& e) {
    // Error::what() is the top-level message alone, without the causes under it.
    return Answer{std::nullopt, e.what()};
  }
}

}  // namespace lumadrift::app
