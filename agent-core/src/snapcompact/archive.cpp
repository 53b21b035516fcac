/*
 * Writes an archive as one JSON object and reads it back, checking the type of each field it
 * knows. The reader fetches a value with required, or with find where the key is optional, and
 * hands it to text or number, which throw an Error naming the struct and the key. An older
 * continuation must pass through with_full_source before archive_to_json, because the writer
 * leaves source_offset out and the partial text would then read as complete.
 */
#include "agent-core/src/snapcompact/archive.h"

#include <nlohmann/json.hpp>

#include "platform/base/json.h"

namespace lumadrift::agent::snapcompact {
namespace {

// The result refers into obj, so obj must outlive it. A key holding null counts as present and
// fails later, in the type check.
const Json& required(const Json& obj, const char* key, const char* type) {
  auto it = obj.find(key);
  if (it == obj.end()) throw Error::format("{}: missing field `{}`", type, key);
  return *it;
}

std::string text(const Json& v, const char* key, const char* type) {
  if (!v.is_string()) throw Error::format("{}: invalid type for `{}`, expected a string", type, key);
  return v.get<std::string>();
}

// The JSON library stores -1 as signed and 1.5 or 18446744073709551616 as floating point, so this
// one test refuses all three.
uint64_t number(const Json& v, const char* key, const char* type) {
  if (!v.is_number_unsigned()) throw Error::format("{}: invalid type for `{}`, expected u64", type, key);
  return v.get<uint64_t>();
}

PngFrame frame_from(const Json& v) {
  constexpr const char* kType = "struct PngFrame";
  if (!v.is_object()) throw Error::format("invalid type: expected {}", kType);
  return {number(required(v, "width", kType), "width", kType), number(required(v, "height", kType), "height", kType),
          text(required(v, "png_base64", kType), "png_base64", kType)};
}

}  // namespace

SnapcompactArchive persisted_shell(const SnapcompactArchive& archive) {
  SnapcompactArchive shell = archive;
  shell.frames.clear();
  return shell;
}

std::optional<SnapcompactArchive> with_full_source(SnapcompactArchive shell, std::string_view previous_source) {
  if (shell.source_offset == 0) return shell;
  // Both sides count bytes, not characters. The content is not compared, so the caller must pick
  // the right source.
  if (previous_source.size() != shell.source_offset) return std::nullopt;
  shell.source_text.insert(0, previous_source);
  // Zero marks the text as complete; a second call then returns at once instead of inserting the
  // prefix again.
  shell.source_offset = 0;
  return shell;
}

std::string archive_to_json(const SnapcompactArchive& a) {
  nlohmann::ordered_json j;
  j["shape"] = a.shape;
  j["head_text"] = a.head_text;
  j["tail_text"] = a.tail_text;
  // Set before the loop so that an archive without frames writes [], which the reader requires,
  // and not a missing key.
  j["frames"] = nlohmann::ordered_json::array();
  for (const PngFrame& f : a.frames) {
    nlohmann::ordered_json fj;
    fj["width"] = f.width;
    fj["height"] = f.height;
    fj["png_base64"] = f.png_base64;
    j["frames"].push_back(std::move(fj));
  }
  j["chars_dropped"] = a.chars_dropped;
  j["provider"] = a.provider;
  j["source_text"] = a.source_text;
  // The replace handler turns invalid UTF-8 into U+FFFD where the default would throw; false
  // leaves valid non-ASCII text unescaped.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

SnapcompactArchive archive_from_json(std::string_view doc) {
  constexpr const char* kType = "struct SnapcompactArchive";
  const Json j = parse_json(doc);  // refuses repeated keys and trailing text
  if (!j.is_object()) throw Error::format("invalid type: expected {}", kType);
  SnapcompactArchive a;
  a.shape = text(required(j, "shape", kType), "shape", kType);
  a.head_text = text(required(j, "head_text", kType), "head_text", kType);
  a.tail_text = text(required(j, "tail_text", kType), "tail_text", kType);
  const Json& frames = required(j, "frames", kType);
  if (!frames.is_array()) throw Error::format("{}: invalid type for `frames`, expected a sequence", kType);
  for (const Json& f : frames) a.frames.push_back(frame_from(f));
  a.chars_dropped = number(required(j, "chars_dropped", kType), "chars_dropped", kType);
  // A missing optional key keeps the member's default, but a present one must have the right type,
  // so null throws.
  if (auto it = j.find("provider"); it != j.end()) a.provider = text(*it, "provider", kType);
  if (auto it = j.find("source_text"); it != j.end()) a.source_text = text(*it, "source_text", kType);
  if (auto it = j.find("source_offset"); it != j.end()) a.source_offset = number(*it, "source_offset", kType);
  return a;
}

}  // namespace lumadrift::agent::snapcompact
