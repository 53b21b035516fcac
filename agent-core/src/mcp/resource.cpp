/*
 * Checks resource URIs against the path policy and turns the JSON answer of a read into one
 * string. Entries are rendered in order: a blob goes through render_blob, which decodes it, checks
 * its size, writes it to a file and reports in one bracketed line, while other entries become
 * resource tags. A blob that cannot be decoded or saved leaves a note in its place, so the
 * remaining entries still come through. Rendering does not call scan_resource_uri; that check
 * belongs before the request.
 */
#include "agent-core/src/mcp/resource.h"

#include <fstream>

#include <fmt/format.h>

#include "agent-core/src/mcp/text.h"
#include "agent-core/src/permission/url.h"
#include "agent-core/src/policy/path_policy.h"
#include "platform/base/encoding.h"
#include "platform/base/utf8.h"
#include "platform/base/uuid.h"
#include "platform/log/logger.h"

namespace lumadrift::agent::mcp {

using nlohmann::json;

std::string reference(const std::string& scheme, const std::string& name) {
  return fmt::format("{}://{}", scheme, name);
}

// Returns the refusal text, or nullopt when the URI may be read. The URI is judged as written
// first; one that yields no file path gets no further check.
std::optional<std::string> scan_resource_uri(const std::string& uri) {
  if (auto refusal = path_policy::check_blocked_path(uri)) return refusal;
  auto path = permission::file_uri_path(uri);
  if (!path) return std::nullopt;
  // The path taken out of the URI is a different string from the URI itself, so it goes through
  // the blocked-path check again before the read check.
  if (auto refusal = path_policy::check_blocked_path(utf8_or_replacement(path->string()))) return refusal;
  return path_policy::check_read(*path);
}

// The match is exact and case-sensitive: "image/png" gives "png", but "IMAGE/PNG" gives "bin".
// Other text types such as "text/csv" give "txt". The result comes from this fixed set, so no
// server text reaches the file name.
std::string blob_extension(const std::optional<std::string>& mime) {
  if (!mime) return "bin";
  static const std::pair<const char*, const char*> table[] = {{"image/png", "png"},       {"image/jpeg", "jpg"},
                                                              {"image/gif", "gif"},       {"image/webp", "webp"},
                                                              {"image/svg+xml", "svg"},   {"application/pdf", "pdf"},
                                                              {"application/zip", "zip"}, {"application/json", "json"}};
  for (const auto& [type, ext] : table)
    if (*mime == type) return ext;
  if (mime->rfind("text/", 0) == 0) return "txt";
  return "bin";
}

std::string render_blob(const std::string& uri, const std::optional<std::string>& mime, const std::string& base64,
                        const std::optional<SpillTarget>& target) {
  const std::string shown = mime.value_or("application/octet-stream");
  // Trims whitespace at both ends only. For a space, "QUJD" and a newline, begin is 1 and end is
  // 4, so 4 characters are decoded. Blank input needs its own case, since substr at npos would
  // throw.
  auto begin = base64.find_first_not_of(" \t\r\n\f");
  auto end = base64.find_last_not_of(" \t\r\n\f");
  auto decoded = base64_decode(begin == std::string::npos ? std::string_view()
                                                          : std::string_view(base64).substr(begin, end - begin + 1));
  if (!decoded) return fmt::format("[resource {} ({}): invalid base64 blob, not shown]", uri, shown);
  const size_t size = decoded->size();
  // The limit applies to the decoded size, and a blob of exactly kResourceBlobLimit bytes is still
  // saved.
  if (size > kResourceBlobLimit) {
    return fmt::format("[resource {} ({}, {} bytes): larger than the {}-byte limit, not saved]", uri, shown, size,
                       kResourceBlobLimit);
  }
  if (!target)
    return fmt::format("[resource {} ({}, {} bytes): binary content not shown (no file store configured)]", uri, shown,
                       size);
  // The fresh UUID keeps blobs, even those of one resource, from overwriting each other.
  const std::string name = fmt::format("mcp-resource-{}.{}", uuid_v7(), blob_extension(mime));
  const auto path = target->folder / name;
  std::error_code ec;
  std::filesystem::create_directories(target->folder, ec);
  std::string failure;
  if (ec) {
    failure = ec.message();
  } else {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(decoded->data()), static_cast<std::streamsize>(size));
    // Closing before the test matters: buffered bytes may reach the disk only here, so a full disk
    // can show up this late. A failed open also leaves the stream in a failed state and is caught
    // by the same test.
    out.close();
    if (!out) failure = fmt::format("could not write {}", path.string());
  }
  if (!failure.empty()) {
    LD_LOG_WARN("Could not save MCP resource blob: {}", failure);
    return fmt::format("[resource {} ({}, {} bytes): could not be saved: {}]", uri, shown, size, failure);
  }
  const std::string ref = target->scheme ? reference(*target->scheme, name) : path.string();
  return fmt::format("[resource {} ({}, {} bytes) saved to {}]", uri, shown, size, ref);
}

std::string render_read_resource_result(const json& result, const std::optional<SpillTarget>& target) {
  const json contents =
      result.contains("contents") && result["contents"].is_array() ? result["contents"] : json::array();
  // A missing member, one that is no array and an empty array all end here.
  if (contents.empty()) return "[the server returned no content for this resource]";
  std::string out;
  bool first = true;
  for (const auto& content : contents) {
    if (!first) out.push_back('\n');
    first = false;
    const std::string uri = text_member(content, "uri");
    std::optional<std::string> mime;
    if (content.contains("mimeType") && content["mimeType"].is_string()) mime = content["mimeType"].get<std::string>();
    // The blob wins when an entry carries both blob and text. An entry with neither becomes a tag
    // with an empty body.
    if (content.contains("blob") && content["blob"].is_string()) {
      out += render_blob(uri, mime, content["blob"].get<std::string>(), target);
      continue;
    }
    const std::string text =
        content.contains("text") && content["text"].is_string() ? content["text"].get<std::string>() : "";
    std::string marker;
    std::string_view kept = text;
    // Both numbers in the marker are byte counts: 70000 ASCII bytes give 64000 and 70000. The kept
    // text can be a few bytes below the limit when a character straddles it.
    if (text.size() > kResourceTextLimit) {
      kept = utf8_prefix(text, kResourceTextLimit);
      marker = fmt::format(" truncated_at_chars=\"{}\" total_chars=\"{}\"", kResourceTextLimit, text.size());
    }
    // The attributes come from the server: escaped so they cannot close the tag or forge another.
    out += fmt::format("<resource uri=\"{}\" mime=\"{}\"{}>\n{}\n</resource>", escape_attribute(uri),
                       escape_attribute(mime.value_or("text/plain")), marker, kept);
  }
  return out;
}

}  // namespace lumadrift::agent::mcp
