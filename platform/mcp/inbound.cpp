/*
 * Reads a server's text as JSON in stages: as it stands, then with ill-formed sequences replaced,
 * then with values nested too deep cut to null, stopping at the first stage that parses. Once a
 * message is read, a form request also gets the order of its fields noted in its params.
 * OversizedMessage works apart from this path: fed piece by piece, it holds two bounded ends of a
 * message and searches them for the id.
 */
#include "platform/mcp/inbound.h"

#include <malloc.h>

#include <mutex>
#include <regex>

#include <fmt/format.h>

#include "platform/base/json.h"
#include "platform/base/utf8.h"

namespace lumadrift::mcp {

using nlohmann::json;

// Copies the text while counting the brackets that are open outside strings; a bracket that would
// open level `limit` + 1 is swallowed up to its partner. With limit 1, `[1,[2]]` becomes
// `[1,null]`. A swallowed value that is never closed runs to the end of the text and still leaves
// one null.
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
            // The scan starts on the opening bracket itself, so `nested` is 1 before the first
            // closing bracket can decrease it and the unsigned count cannot wrap.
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

namespace {

// The code unit of a "\uXXXX" escape at `at`, if one is there.
std::optional<unsigned> unicode_escape(std::string_view text, size_t at) {
  // An `at` beyond the end is allowed and gives nullopt: the surrogate check asks about the place
  // after an escape without knowing whether any text is left there.
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  unsigned value = 0;
  for (size_t i = at + 2; i < at + 6; ++i) {
    const char c = text[i];
    value <<= 4;
    if (c >= '0' && c <= '9')
      value |= unsigned(c - '0');
    else if (c >= 'a' && c <= 'f')
      value |= unsigned(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      value |= unsigned(c - 'A' + 10);
    else
      return std::nullopt;
  }
  return value;
}

std::string escaped_bytes(std::string_view text, size_t from) {
  std::string out;
  for (size_t i = from; i < text.size() && i < from + 16; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F)
      out.push_back(static_cast<char>(c));
    else
      out += fmt::format("\\x{:02x}", c);
  }
  return out;
}

}  // namespace

std::optional<MendedText> mend_server_text(std::string_view text) {
  std::optional<MendedText> out;
  // The output is created at the first fault, with everything before it copied in one go. Until
  // then `copy` does nothing, so well-formed text is scanned without building a second string.
  auto fault = [&](size_t at) {
    if (!out) {
      out.emplace();
      out->text.reserve(text.size());
      out->text.append(text.substr(0, at));
      out->first_fault = at;
    }
  };
  auto copy = [&](size_t from, size_t n) {
    if (out) out->text.append(text.substr(from, n));
  };
  bool in_string = false;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      const size_t n = utf8::sequence_length(text, i);
      if (n == 0) {
        // One byte is skipped, not the whole broken sequence, so a cut-off "\xE2\x82" before a
        // quote gives two replacement characters and the quote is still seen as the string's end.
        fault(i);
        out->text += "\xEF\xBF\xBD";
        ++i;
      } else {
        copy(i, n);
        i += n;
      }
      continue;
    }
    if (in_string && c == '\\') {
      if (auto unit = unicode_escape(text, i)) {
        if (*unit >= 0xD800 && *unit <= 0xDBFF) {
          auto low = unicode_escape(text, i + 6);
          if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
            copy(i, 12);
            i += 12;
            continue;
          }
        }
        if (*unit >= 0xD800 && *unit <= 0xDFFF) {
          fault(i);
          out->text += "\\ufffd";
        } else {
          copy(i, 6);
        }
        i += 6;
        continue;
      }
      const size_t n = std::min<size_t>(2, text.size() - i);
      copy(i, n);
      i += n;
      continue;
    }
    if (c == '"') in_string = !in_string;
    copy(i, 1);
    ++i;
  }
  return out;
}

namespace {

std::optional<json> parse_message_text(std::string_view text, std::string* bad_bytes);

// The order in which a form's fields are written: the parsed object keeps its keys sorted, and the
// user is shown them as the server meant them.
void note_field_order(std::string_view text, json& message) {
  if (!message.is_object()) return;
  auto method = message.find("method");
  if (method == message.end() || !method->is_string() || *method != "elicitation/create") return;
  auto params = message.find("params");
  if (params == message.end() || !params->is_object()) return;
  json order = json::array();
  // Too deep to read as it is (the message was read cut): no order, the sorted one stands.
  if (nesting_deeper_than(text)) {
    (*params)[kFieldOrderKey] = std::move(order);
    return;
  }
  // Parsed a second time because ordered_json keeps the keys in the order of the text. Exceptions
  // are off: a failed parse gives a discarded value and the order stays an empty array.
  const auto ordered = nlohmann::ordered_json::parse(text, nullptr, false);
  if (!ordered.is_discarded() && ordered.is_object() && ordered.contains("params")) {
    const auto& p = ordered["params"];
    if (p.is_object() && p.contains("requestedSchema") && p["requestedSchema"].is_object() &&
        p["requestedSchema"].contains("properties") && p["requestedSchema"]["properties"].is_object()) {
      for (const auto& [name, value] : p["requestedSchema"]["properties"].items()) order.push_back(name);
    }
  }
  (*params)[kFieldOrderKey] = std::move(order);  // never the server's own value of the key
}

}  // namespace

std::optional<json> parse_server_message(std::string_view text, std::string* bad_bytes) {
  auto message = parse_message_text(text, bad_bytes);
  if (message) note_field_order(text, *message);
  return message;
}

namespace {

std::optional<json> parse_message_text(std::string_view text, std::string* bad_bytes) {
  if (auto message = try_parse_json(text, DuplicateKeys::KeepLast)) return message;
  std::optional<MendedText> mended = mend_server_text(text);
  if (mended) {
    if (bad_bytes) *bad_bytes = escaped_bytes(text, mended->first_fault);
    if (auto message = try_parse_json(mended->text, DuplicateKeys::KeepLast)) return message;
    // `text` now points into `mended`, which is declared outside this block so that the view stays
    // valid for the depth check and the cut below.
    text = mended->text;
  }
  if (!nesting_deeper_than(text)) return std::nullopt;
  return try_parse_json(without_deep_values(text, kMaxJsonDepth), DuplicateKeys::KeepLast);
}

}  // namespace

void OversizedMessage::add(std::string_view bytes) {
  size_ += bytes.size();
  if (head_.size() < kKept) {
    const size_t take = std::min(kKept - head_.size(), bytes.size());
    head_.append(bytes.substr(0, take));
  }
  // A piece of kKept bytes or more replaces the whole tail; a shorter one is appended and the
  // excess dropped from the front, so 4096 kept bytes plus 100 new ones lose the oldest 100.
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
  // Just one closing brace may follow before the end, which keeps out an id inside the result:
  // `{"result":{"id":5}}` ends in two and does not match.
  static const std::regex tail_id(R"("id"\s*:\s*(-?\d+|"(?:[^"\\]|\\.)*")\s*(?:,\s*"jsonrpc"\s*:\s*"2\.0"\s*)?\}\s*$)");
  std::smatch match;
  if (std::regex_search(head_, match, head_id) || std::regex_search(tail_, match, tail_id)) {
    return try_parse_json(match[1].str());
  }
  return std::nullopt;
}

RequestError answer_too_large(size_t limit) {
  // The shift rounds down to whole megabytes: a limit of 1.5 MB is reported as 1 MB.
  return RequestError::send(
      fmt::format("the server's answer is larger than the {} MB limit and was refused", limit >> 20));
}

void release_freed_memory() { ::malloc_trim(0); }

void keep_large_blocks_returnable() {
  static std::once_flag once;
  // Setting the threshold explicitly also turns off glibc's own adjustment, which would otherwise
  // raise it as large mapped blocks are freed.
  std::call_once(once, [] { ::mallopt(M_MMAP_THRESHOLD, 1 << 20); });
}

}  // namespace lumadrift::mcp
