#include "app/src/llm/references.h"

#include <fmt/format.h>

#include "app/src/db/attachments.h"
#include "app/src/search/utf8.h"
#include "app/src/storage.h"
#include "platform/log/logger.h"

namespace lumadrift::app {
namespace {

bool scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The part before "://": a lower-case scheme other than the web's and "file", with a rest.
std::optional<std::string_view> reference_scheme(std::string_view text) {
  const size_t sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0 || sep + 3 >= text.size()) return std::nullopt;
  const std::string_view scheme = text.substr(0, sep);
  if (!(scheme[0] >= 'a' && scheme[0] <= 'z')) return std::nullopt;
  for (char c : scheme) {
    if (!scheme_char(c)) return std::nullopt;
  }
  if (scheme == "http" || scheme == "https" || scheme == "file") return std::nullopt;
  return scheme;
}

// Returns a view into the caller's text, so the result must not outlive it. Only ASCII white space
// is cut.
std::string_view trim_space(std::string_view s) {
  const auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

// The name behind "{scheme}://": trimmed, one plain file name (no folders, no "." or "..").
std::optional<std::string> reference_name(std::string_view text, std::string_view scheme) {
  const std::string prefix = std::string(scheme) + "://";
  if (!text.starts_with(prefix)) return std::nullopt;
  // Trimmed before the checks, so that " .. " is seen as ".." and refused.
  const std::string_view name = trim_space(text.substr(prefix.size()));
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  // The explicit length 3 keeps the NUL in the set; a plain C string would end before it and look
  // for the two slashes only.
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return std::nullopt;
  return std::string(name);
}

// With the error code, a missing or unreadable path gives false instead of an exception.
bool regular_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

}  // namespace

ConversationReferences::Outcome ConversationReferences::resolve(std::string_view r) const {
  const auto scheme = reference_scheme(r);
  // An empty optional equals no text, so input without a usable scheme passes both branches and
  // reaches the last return.
  if (scheme == "attachment") {
    const auto name = reference_name(r, "attachment");
    if (!name) return fmt::format("Malformed attachment reference: {}", r);
    std::vector<std::string> paths;
    try {
      paths = db::conversation_attachment_storage_paths(*db_, conversation_id_);
    } catch (const std::exception& e) {
      return fmt::format("Could not look up attachments: {}", e.what());
    }
    for (const std::string& storage_path : paths) {
      // Only the last component is compared: "a/b/c.pdf" gives "c.pdf", and a path without a slash
      // is taken whole.
      const size_t slash = storage_path.find_last_of('/');
      const std::string_view last = slash == std::string::npos ? std::string_view(storage_path)
                                                               : std::string_view(storage_path).substr(slash + 1);
      if (last != *name || !utf8::is_valid(last)) continue;
      // A stored path that leaves the attachments folder is never read.
      std::filesystem::path path;
      try {
        path = resolve_storage_path(attachments_dir_, storage_path);
      } catch (const std::exception& e) {
        LD_LOG_WARN("⚠️ [references] Skipping a stored attachment path outside the attachments folder: {}",
                    e.what());
        // Goes on to the next path, since another attachment may have the same name.
        continue;
      }
      // The first match that resolves decides, even when its file is missing; later paths with the
      // same name are not tried.
      if (regular_file(path)) return path;
      return fmt::format(
          "{} has not been downloaded to this device yet (it was attached on another device and sync has not "
          "fetched it). Ask the user to reopen the conversation once sync finishes.",
          r);
    }
    return fmt::format(
        "{} is not an attachment of this conversation. Use the references listed in this conversation's "
        "<attachments> blocks.",
        r);
  }
  if (scheme == "tool-output") {
    if (!tool_output_dir_) return fmt::format("{}: saved tool output is not available in this conversation.", r);
    const auto name = reference_name(r, "tool-output");
    if (!name) return fmt::format("Malformed tool output reference: {}", r);
    // Joining stays inside the folder because reference_name has refused separators, "." and "..".
    const std::filesystem::path path = *tool_output_dir_ / *name;
    if (regular_file(path)) return path;
    return fmt::format(
        "{} no longer exists: saved tool output is kept for 7 days and only on the device that ran the command. "
        "Re-run the command if you need the full output again.",
        r);
  }
  return fmt::format(
      "Unknown reference: {}. Only attachment:// and tool-output:// references given in this conversation can be "
      "read.",
      r);
}

}  // namespace lumadrift::app
