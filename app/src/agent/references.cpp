/*
 * Turns a reference string into a path or a refusal text, choosing the branch by the scheme.
 * Attachment names are searched among the storage paths the database holds for this conversation,
 * while tool output names are joined directly onto the output directory. Both branches finish with
 * the same check for a regular file, so the answer reflects the disk at the moment of the call.
 */
#include "app/src/agent/references.h"

#include <fmt/format.h>

#include "app/src/db/attachments.h"
#include "app/src/storage/storage.h"
#include "platform/base/utf8.h"
#include "platform/log/logger.h"

namespace lumadrift::app {
namespace {

using agent::tools::reference_name;
using agent::tools::reference_scheme;
using agent::tools::ResolvedReference;

ResolvedReference found(const std::filesystem::path& path) { return {path.string(), {}}; }
ResolvedReference refused(std::string message) { return {std::nullopt, std::move(message)}; }

// The error_code overload reports trouble by returning false instead of throwing, so a path that
// cannot be examined counts as absent.
bool regular_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

}  // namespace

ResolvedReference ConversationReferences::resolve(const std::string& r) const {
  const auto scheme = reference_scheme(r);
  if (scheme == "attachment") {
    const auto name = reference_name(r, "attachment");
    if (!name) return refused(fmt::format("Malformed attachment reference: {}", r));
    std::vector<std::string> paths;
    try {
      paths = db::conversation_attachment_storage_paths(*db_, conversation_id_);
    } catch (const std::exception& e) {
      // A failed lookup becomes a refusal too, which keeps a database exception from leaving
      // resolve().
      return refused(fmt::format("Could not look up attachments: {}", e.what()));
    }
    for (const std::string& storage_path : paths) {
      const size_t slash = storage_path.find_last_of('/');
      // For "files/abc.png" the slash is at index 5 and `last` is "abc.png"; a path without a
      // slash is its own name.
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
        // Continuing, not refusing, lets a later row with the same last component still match.
        continue;
      }
      // The first match that resolves decides the answer: if its file is missing, later paths with
      // the same name are not tried.
      if (regular_file(path)) return found(path);
      return refused(fmt::format(
          "{} has not been downloaded to this device yet (it was attached on another device and sync has not "
          "fetched it). Ask the user to reopen the conversation once sync finishes.",
          r));
    }
    return refused(
        fmt::format("{} is not an attachment of this conversation. Use the references listed in this conversation's "
                    "<attachments> blocks.",
                    r));
  }
  if (scheme == "tool-output") {
    // Tested before the name is parsed, so without a directory even a malformed name gets this
    // answer.
    if (!tool_output_dir_)
      return refused(fmt::format("{}: saved tool output is not available in this conversation.", r));
    const auto name = reference_name(r, "tool-output");
    if (!name) return refused(fmt::format("Malformed tool output reference: {}", r));
    const std::filesystem::path path = *tool_output_dir_ / *name;
    if (regular_file(path)) return found(path);
    return refused(fmt::format(
        "{} no longer exists: saved tool output is kept for 7 days and only on the device that ran the command. "
        "Re-run the command if you need the full output again.",
        r));
  }
  return refused(fmt::format(
      "Unknown reference: {}. Only attachment:// and tool-output:// references given in this conversation can be "
      "read.",
      r));
}

}  // namespace lumadrift::app
