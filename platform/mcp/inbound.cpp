#include "platform/mcp/inbound.h"

#include <malloc.h>

#include <mutex>
#include <regex>

#include <fmt/format.h>

#include "platform/base/json.h"

namespace lumadrift::mcp {

using nlohmann::json;

std::string without_deep_values(std::string_view text, size_t limit) {
  std::string out;
  out.reserve(text.size());
  size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      out.push_back(c);
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (depth == limit) {
        // Skip to the bracket that closes this one, strings included.
        size_t nested = 0;
        bool skip_string = false, skip_escaped = false;
        for (; i < text.size(); ++i) {
          const char d = text[i];
          if (skip_string) {
            if (skip_escaped) {
              skip_escaped = false;
            } else if (d == '\\') {
              skip_escaped = true;
            } else if (d == '"') {
              skip_string = false;
            }
          } else if (d == '"') {
            skip_string = true;
          } else if (d == '[' || d == '{') {
            ++nested;
          } else if ((d == ']' || d == '}') && --nested == 0) {
            break;
          }
        }
        out += "null";
        continue;
      }
      ++depth;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
    out.push_back(c);
  }
  return out;
}

std::optional<json> parse_server_message(std::string_view text) {
  if (auto message = try_parse_json(text, DuplicateKeys::KeepLast)) return message;
  if (!nesting_deeper_than(text)) return std::nullopt;
  return try_parse_json(without_deep_values(text, kMaxJsonDepth), DuplicateKeys::KeepLast);
}

void OversizedMessage::add(std::string_view bytes) {
  size_ += bytes.size();
  if (head_.size() < kKept) {
    const size_t take = std::min(kKept - head_.size(), bytes.size());
    head_.append(bytes.substr(0, take));
  }
  if (bytes.size() >= kKept) {
    tail_.assign(bytes.substr(bytes.size() - kKept));
  } else {
    tail_.append(bytes);
    if (tail_.size() > kKept) tail_.erase(0, tail_.size() - kKept);
  }
}

std::optional<json> OversizedMessage::response_id() const {
  // Writers put "id" first or last of the message's members; either end shows it.
  static const std::regex head_id(R"(^\s*\{\s*(?:"jsonrpc"\s*:\s*"2\.0"\s*,\s*)?"id"\s*:\s*(-?\d+|"(?:[^"\\]|\\.)*"))");
  static const std::regex tail_id(R"("id"\s*:\s*(-?\d+|"(?:[^"\\]|\\.)*")\s*(?:,\s*"jsonrpc"\s*:\s*"2\.0"\s*)?\}\s*$)");
  std::smatch match;
  if (std::regex_search(head_, match, head_id) || std::regex_search(tail_, match, tail_id)) {
    return try_parse_json(match[1].str());
  }
  return std::nullopt;
}

RequestError answer_too_large(size_t limit) {
  return RequestError::send(fmt::format("the server's answer is larger than the {} MB limit and was refused", limit >> 20));
}

void release_freed_memory() { ::malloc_trim(0); }

void keep_large_blocks_returnable() {
  static std::once_flag once;
  std::call_once(once, [] { ::mallopt(M_MMAP_THRESHOLD, 1 << 20); });
}

}  // namespace lumadrift::mcp
