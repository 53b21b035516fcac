/*
 * Renders the content blocks of a tool result one by one, adds the structured part unless a text
 * block already carries it, and joins the pieces with newlines. Raster images take the longest
 * path: strict Base64 decoding, then the decoding worker, then encoding again. Errors on that path
 * travel as the string side of a variant and end as a bracketed note, so one bad image does not
 * cost the rest of the result. Size limits act on single pieces first and on the joined text last.
 */
#include "agent-core/src/mcp/result.h"

#include <fmt/format.h>

#include "agent-core/src/documents/decode_worker/decoders.h"
#include "agent-core/src/documents/images/image_fit.h"

#include "agent-core/src/mcp/text.h"
#include "platform/base/ascii.h"
#include "platform/base/encoding.h"
#include "platform/base/json.h"
#include "platform/base/json_equal.h"
#include "platform/base/utf8.h"

namespace lumadrift::agent::mcp {

using nlohmann::json;

namespace {

// Maps a symbol to its 6-bit value in the standard alphabet: 'b' gives 1 + 26 = 27. Anything else
// gives -1, including '=' and the URL variant's '-' and '_'.
int symbol_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Reports the bytes really kept, which can be fewer than the limit when a character straddles it.
// "abcdef" with limit 4 keeps "abcd" and notes 4 of 6 bytes. The note comes on top of the limit.
std::string cut_note(std::string_view text, size_t limit) {
  auto kept = utf8_prefix(text, limit);
  return fmt::format("{}\n[truncated: kept {} of {} bytes]", kept, kept.size(), text.size());
}

std::string trim_ws(std::string_view text) { return std::string(utf8::trim_white_space(text)); }

// True as soon as one text block equals the structured value, so the same data is not shown twice.
bool duplicates(const json& blocks, const json& structured) {
  if (!blocks.is_array() || blocks.empty()) return false;
  for (const auto& block : blocks) {
    if (!block.is_object() || text_member(block, "type") != "text" || !block.contains("text") ||
        !block["text"].is_string())
      continue;
    const std::string text = trim_ws(block["text"].get<std::string>());
    // A structured string is also compared as plain text, because a block saying done without
    // quotes is not valid JSON and would fail the parse below.
    if (structured.is_string() && trim_ws(structured.get<std::string>()) == text) return true;
    // Comparing parsed values makes spacing irrelevant: {"a":1} matches a block that spreads it
    // over several lines.
    auto parsed = try_parse_json(text, DuplicateKeys::KeepLast);
    if (parsed && json_equal_strict(*parsed, structured)) return true;
  }
  return false;
}

}  // namespace

// Whitespace is dropped first, so offsets in the error texts count within the cleaned text, not
// the input. The offending symbol is printed as a number, since it is an unsigned char: '='
// appears as 61.
std::variant<std::vector<uint8_t>, std::string> decode_base64_strict(std::string_view text) {
  std::string clean;
  for (char c : text)
    if (!(c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r')) clean.push_back(c);
  size_t pad = 0;
  for (size_t i = 0; i < clean.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(clean[i]);
    if (c == '=') {
      // Padding may only close the text.
      if (clean.find_first_not_of('=', i) != std::string::npos || clean.size() - i > 2) {
        return fmt::format("Invalid symbol {}, offset {}.", c, i);
      }
      // At most two '=' can get here: "QQ==" gives 4 - 2 = 2, while "Q=Q=" was refused at offset
      // 1.
      pad = clean.size() - i;
      break;
    }
    if (symbol_value(c) < 0) return fmt::format("Invalid symbol {}, offset {}.", c, i);
  }
  // One leftover symbol holds 6 bits, too few for a byte, so this length is wrong whatever the
  // padding. A remainder of 2 or 3, as in "QQ", means that padding is missing.
  if (clean.size() % 4 == 1) return fmt::format("Invalid input length: {}", clean.size());
  if (clean.size() % 4 != 0) return std::string("Invalid padding");
  auto decoded = base64_decode(clean);
  if (!decoded) {
    // Alphabet, length and padding have passed by now, so the failure is put on the last symbol
    // before the padding. For "QR==" that is 4 - 2 - 1 = 1, the R, whose unused low bits are not
    // zero.
    size_t last = clean.size() - pad - 1;
    return fmt::format("Invalid last symbol {}, offset {}.", static_cast<unsigned char>(clean[last]), last);
  }
  return std::move(*decoded);
}

std::variant<FittedImage, std::string> fit_untrusted_image(std::vector<uint8_t> bytes) {
  try {
    // Decoded and made anew in the decoding worker: a server's image is outside bytes.
    image_fit::FittedImage fitted = decode_worker::still_image(
        decode_worker::Input::memory(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
    // The media type comes from the fitter, not from what the server claimed.
    return FittedImage{std::vector<uint8_t>(fitted.bytes.begin(), fitted.bytes.end()), std::move(fitted.media_type)};
  } catch (const Error& e) {
    return std::string(e.what());
  }
}

std::string render_image(const json& block) {
  const std::string mime = text_member(block, "mimeType");
  const std::string data = text_member(block, "data");
  const std::string lower = ascii_lower(mime);
  if (lower == "image/svg+xml") {
    // For SVG the limit is compared with the length of the Base64 text: 5 << 20 is 5242880
    // characters, which hold about 3.9 million bytes.
    if (data.size() > kImageLimit)
      return fmt::format("[The tool returned an image ({}) that could not be decoded: larger than {} bytes]", mime,
                         kImageLimit);
    return fmt::format("data:{};base64,{}", mime, data);
  }
  auto decoded = decode_base64_strict(data);
  std::string error;
  if (auto* text = std::get_if<std::string>(&decoded)) {
    error = "invalid base64: " + *text;
  } else {
    auto fitted = fit_untrusted_image(std::move(std::get<std::vector<uint8_t>>(decoded)));
    if (auto* image = std::get_if<FittedImage>(&fitted)) {
      // Uses the fitted image's own type, because the re-made bytes need not be in the format
      // named by the block.
      return fmt::format("data:{};base64,{}", image->mime_type, base64_encode(std::span<const uint8_t>(image->bytes)));
    }
    error = std::get<std::string>(fitted);
  }
  return fmt::format("[The tool returned an image ({}) that could not be decoded: {}]", mime, error);
}

std::string render_block(const json& block) {
  if (!block.is_object()) return "";
  const std::string type = text_member(block, "type");
  if (type == "text") {
    const std::string text =
        block.contains("text") && block["text"].is_string() ? block["text"].get<std::string>() : "";
    return text.size() > kTextBlockLimit ? cut_note(text, kTextBlockLimit) : text;
  }
  if (type == "image") return render_image(block);
  if (type == "audio") {
    const std::string mime = text_member(block, "mimeType");
    const std::string data = text_member(block, "data");
    // Oversized audio is replaced by a note instead of being cut, as part of the Base64 would not
    // be the whole recording.
    if (data.size() > kAudioLimit) {
      return fmt::format("[The tool returned audio ({}, {} bytes of base64) too large to pass on]", mime, data.size());
    }
    return fmt::format("data:{};base64,{}", mime, data);
  }
  if (type == "resource") {
    const json resource =
        block.contains("resource") && block["resource"].is_object() ? block["resource"] : json::object();
    std::string prefix;
    if (resource.contains("mimeType") && resource["mimeType"].is_string())
      prefix = fmt::format("data:{};", resource["mimeType"].get<std::string>());
    std::string content;
    if (resource.contains("text") && resource["text"].is_string())
      content = resource["text"].get<std::string>();
    else if (resource.contains("blob") && resource["blob"].is_string())
      content = resource["blob"].get<std::string>();
    if (content.size() > kEmbeddedLimit) content = cut_note(content, kEmbeddedLimit);
    // With mimeType text/plain, uri "notes" and text "hi" this gives "data:text/plain;notes:hi".
    // Text is preferred over a blob, and either is cut to the same limit.
    return fmt::format("{}{}:{}", prefix, text_member(resource, "uri"), content);
  }
  if (type == "resource_link") return fmt::format("[resource link] {}", text_member(block, "uri"));
  return "";
}

std::pair<std::string, bool> render_call_tool_result(const json& result) {
  std::vector<std::string> pieces;
  const json blocks = result.contains("content") ? result["content"] : json::array();
  if (blocks.is_array()) {
    for (const auto& block : blocks) pieces.push_back(render_block(block));
  }
  if (result.contains("structuredContent") && !duplicates(blocks, result["structuredContent"])) {
    const std::string pretty = pretty_json(result["structuredContent"]);
    // Measured on the indented text. A longer one is cut mid-JSON and may no longer parse, which
    // the attribute on the tag makes visible.
    if (pretty.size() <= kStructuredLimit) {
      pieces.push_back(fmt::format("<structured_content>\n{}\n</structured_content>", pretty));
    } else {
      pieces.push_back(fmt::format("<structured_content truncated_at_chars=\"{}\">\n{}\n</structured_content>",
                                   kStructuredLimit, utf8_prefix(pretty, kStructuredLimit)));
    }
  }
  std::string text;
  // Blocks that render to nothing still take their separator: "a", "" and "b" give "a", an empty
  // line and "b".
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i) text.push_back('\n');
    text += pieces[i];
  }
  // The structured part stands last, so it is the first to be lost when the joined text is cut.
  if (text.size() > kRenderedLimit) text = cut_note(text, kRenderedLimit);
  const bool is_error = result.contains("isError") && result["isError"].is_boolean() && result["isError"].get<bool>();
  return {std::move(text), is_error};
}

}  // namespace lumadrift::agent::mcp
