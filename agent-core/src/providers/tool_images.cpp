/*
 * Carries images between a tool's output text and the structured items of a request. On the way
 * in, lines that are image data URLs become image items and leave a placeholder line behind; on
 * the way out, placeholders are filled again in order, so text and images are paired by position
 * alone. A separate pass over a message history takes images out of tool results and puts them at
 * the end of the same user message.
 */
#include "agent-core/src/providers/tool_images.h"

#include <fmt/format.h>

#include "platform/base/ascii.h"
#include "platform/base/text_lines.h"

namespace lumadrift::agent {

namespace {

// Looks at the alphabet only, not at length or padding. Refusing blanks is what keeps a URL
// followed by more words from counting as an image line.
bool is_base64_payload(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
    if (!ok) return false;
  }
  return true;
}

std::optional<ToolImage> image_line(std::string_view line) {
  std::string_view t = trim(line);
  if (t.substr(0, 5) != "data:") return std::nullopt;
  std::string_view rest = t.substr(5);
  size_t marker = rest.find(";base64,");
  if (marker == std::string_view::npos) return std::nullopt;
  // Everything before the marker must be the bare type, in any letter case; an extra parameter
  // such as "image/png;x=1" matches none of the four and the line stays text.
  std::string mime = ascii_lower(rest.substr(0, marker));
  if (mime != "image/png" && mime != "image/jpeg" && mime != "image/gif" && mime != "image/webp") return std::nullopt;
  // 8 is the length of ";base64,".
  std::string_view payload = rest.substr(marker + 8);
  if (!is_base64_payload(payload)) return std::nullopt;
  return ToolImage{mime, std::string(payload)};
}

std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace

std::optional<std::pair<std::string, std::vector<ToolImage>>> split_image_lines(std::string_view text) {
  // A quick way out for ordinary output, before any line is copied.
  if (text.find("data:image/") == std::string_view::npos) return std::nullopt;
  std::vector<std::string> lines;
  std::vector<ToolImage> images;
  for (std::string_view line : split_lines(text)) {
    if (auto image = image_line(line)) {
      images.push_back(std::move(*image));
      lines.emplace_back(kImagePlaceholder);
    } else {
      lines.emplace_back(line);
    }
  }
  if (images.empty()) return std::nullopt;
  return std::make_pair(join(lines), std::move(images));
}

std::optional<std::vector<llm::ToolResultContent>> tool_result_content(std::string_view text) {
  auto split = split_image_lines(text);
  if (!split) return std::nullopt;
  std::vector<llm::ToolResultContent> items{llm::Text{std::move(split->first)}};
  for (auto& image : split->second) {
    items.emplace_back(llm::Image{llm::SourceKind::Base64, std::move(image.data),
                                  llm::image_media_type_from_mime(image.media_type), std::nullopt, std::nullopt});
  }
  return items;
}

std::string tool_result_text(const std::vector<llm::ToolResultContent>& content) {
  std::vector<std::string> texts;
  std::vector<std::string> urls;
  for (const auto& item : content) {
    if (const auto* text = std::get_if<llm::Text>(&item)) {
      texts.push_back(text->text);
    } else {
      // Items are either text or image; std::get would throw on a further kind.
      const auto& image = std::get<llm::Image>(item);
      // Only base64 images turn into data URLs; an image of another source kind adds no line.
      if (image.kind == llm::SourceKind::Base64) {
        urls.push_back(fmt::format("data:{};base64,{}", llm::image_mime_type(image.media_type), image.data));
      }
    }
  }
  std::vector<std::string> lines;
  size_t next_url = 0;
  if (!texts.empty()) {
    std::string joined = join(texts);
    auto text_lines = split_lines(joined);
    if (text_lines.empty()) text_lines.push_back(joined);  // an empty text still holds its place before the images
    for (std::string_view line : text_lines) {
      // Once the images run out, a further placeholder line stays as plain text.
      if (line == kImagePlaceholder && next_url < urls.size()) {
        lines.push_back(urls[next_url++]);
      } else {
        lines.emplace_back(line);
      }
    }
  }
  for (; next_url < urls.size(); ++next_url) lines.push_back(urls[next_url]);
  return join(lines);
}

bool move_tool_result_images(std::vector<llm::Message>& history) {
  bool changed = false;
  for (auto& message : history) {
    auto* user = std::get_if<llm::UserMessage>(&message);
    if (!user) continue;
    // Collected apart, because appending to user->content inside the loop over it would invalidate
    // the iteration.
    std::vector<llm::UserContent> extra;
    for (auto& item : user->content) {
      auto* result = std::get_if<llm::ToolResult>(&item);
      if (!result) continue;
      std::vector<llm::ToolResultContent> rest;
      std::vector<llm::Image> images;
      for (auto& c : result->content) {
        if (auto* image = std::get_if<llm::Image>(&c)) {
          images.push_back(std::move(*image));
        } else {
          rest.push_back(std::move(c));
        }
      }
      // The items were already moved out of the result, so they have to be put back even when
      // there is no image.
      if (images.empty()) {
        result->content = std::move(rest);
        continue;
      }
      // A result that held only images keeps a text item, so it does not become empty.
      if (rest.empty()) rest.emplace_back(llm::Text{std::string(kImagePlaceholder)});
      result->content = std::move(rest);
      const std::string& call_id = result->wire_id();
      std::string label = result->name.empty() ? fmt::format("tool call {}", call_id)
                                               : fmt::format("`{}` (call {})", result->name, call_id);
      extra.emplace_back(llm::Text{fmt::format(
          "[Image output of {}, attached here because tool results cannot carry images on this provider]", label)});
      for (auto& image : images) extra.emplace_back(std::move(image));
    }
    // Appending after the loop keeps the message's own items first, then caption and images per
    // result. A second pass finds no images in the results and returns false.
    if (!extra.empty()) {
      for (auto& e : extra) user->content.push_back(std::move(e));
      changed = true;
    }
  }
  return changed;
}

}  // namespace lumadrift::agent
