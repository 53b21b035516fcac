#pragma once
// Images in tool results. A tool writes an image into its output text as a line holding a base64
// data URL; a request carries it as an image item of the tool result. Many providers refuse images
// inside tool results, so for them the images move into the user content, behind a caption that
// names the call they came from.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/llm/completion_model.h"

namespace lumadrift::agent {

inline constexpr std::string_view kImagePlaceholder = "[image attached below]";

struct ToolImage {
  std::string media_type;  // lower case: image/png, image/jpeg, image/gif or image/webp
  std::string data;        // base64 payload
  bool operator==(const ToolImage&) const = default;
};

// The text with each line that is exactly one image data URL replaced by the placeholder, and the
// images in order; nullopt when there is none.
std::optional<std::pair<std::string, std::vector<ToolImage>>> split_image_lines(std::string_view text);

// A text item followed by one image item per image line; nullopt when the text has none.
std::optional<std::vector<llm::ToolResultContent>> tool_result_content(std::string_view text);

// One text: the text items, with each placeholder line replaced by the next image as a data URL and
// leftover images appended as lines.
std::string tool_result_text(const std::vector<llm::ToolResultContent>& content);

// Moves images out of tool results into the end of the same user message, each group behind its
// caption. Returns whether a message changed.
bool move_tool_result_images(std::vector<llm::Message>& history);

// A completion model that applies move_tool_result_images to every request before the inner
// model sees it; the inner model's answers and errors pass through unchanged.
class ToolResultImagesAsUserContent : public llm::ModelDecorator {
 public:
  explicit ToolResultImagesAsUserContent(llm::ModelHandle inner) : ModelDecorator(std::move(inner)) {}

 protected:
  void rewrite(llm::CompletionRequest& request) override { move_tool_result_images(request.history); }
};

}  // namespace lumadrift::agent
