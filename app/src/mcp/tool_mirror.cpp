/*
 * Turns server and tool names into paths below a base folder and keeps one JSON file per tool
 * there. Syncing and removing both derive the folder through mirror_folder_name and hold that
 * folder's lock while they change it. A sync deletes the whole folder before writing, so tools a
 * server no longer offers disappear. Readers find a definition through tool_definition_path, which
 * has to build the same path as the sync does.
 */
#include "app/src/mcp/tool_mirror.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "platform/base/blake3.h"
#include "platform/base/error.h"
#include "platform/log/logger.h"

namespace lumadrift::app {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Bytes of 0x80 and above are not replaced, so multi-byte UTF-8 characters stay whole.
bool replaced(unsigned char c) {
  switch (c) {
    case '/':
    case '\\':
    case ':':
    case '*':
    case '?':
    case '"':
    case '<':
    case '>':
    case '|': return true;
    default: return c < 0x20 || c == 0x7f;
  }
}

// One lock per server folder, for the whole rewrite: a turn of one conversation, a turn of another
// and a tool-list change may rewrite the same folder at once.
std::shared_ptr<std::mutex> folder_lock(const fs::path& folder) {
  // The guard covers only the map lookup, not the rewrite, so work on different folders runs in
  // parallel. The key is the path's text: callers must spell a folder the same way to share its
  // lock. Entries are never erased, which keeps one mutex per folder for the life of the process.
  static std::mutex guard;
  static std::map<std::string, std::shared_ptr<std::mutex>> locks;
  std::lock_guard lock(guard);
  auto& slot = locks[folder.string()];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

Error fs_error(const std::string& message, const std::error_code& ec) { return Error(ec.message()).context(message); }

}  // namespace

std::string sanitize_name(std::string_view name) {
  std::string out(name);
  for (auto& c : out) {
    // Without the cast, a byte such as 0xC3 would be negative where char is signed, compare below
    // 0x20 and be replaced.
    if (replaced(static_cast<unsigned char>(c))) c = '_';
  }
  return out;
}

std::optional<std::string> mirror_folder_name(std::string_view server_name) {
  std::string folder = sanitize_name(server_name);
  if (folder.empty() || folder == "." || folder == "..") return std::nullopt;
  // "a/b" becomes "a_b~" plus 12 digits, while a server really named "a_b" keeps "a_b". The digest
  // is taken from the original name, since the sanitised one would be equal for both.
  if (folder != server_name) folder += "~" + blake3_hex(server_name).substr(0, 12);
  return folder;
}

std::optional<fs::path> tool_definition_path(const fs::path& base, std::string_view server_name,
                                             std::string_view tool_name) {
  auto folder = mirror_folder_name(server_name);
  if (!folder) return std::nullopt;
  // Must match the file path built in sync_tool_definitions, or lookups miss files that were
  // written.
  return base / *folder / (sanitize_name(tool_name) + ".json");
}

fs::path tool_definitions_dir(const AppDirs& dirs) {
  try {
    // cache_dir is a callable that may be unset or may throw; both cases fall through to the temp
    // folder.
    if (dirs.cache_dir) return dirs.cache_dir() / "mcp-tools";
  } catch (...) {
  }
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  if (ec) temp = "/tmp";
  return temp / "lumadrift-mcp-tools";
}

std::string tool_definition_text(const json& tool) {
  // nlohmann's object keeps its members sorted by byte order, nested objects included.
  json doc = json::object();
  // contains() comes before each lookup because operator[] on a const json requires the key to
  // exist. It is also false for a value that is not an object, so such a tool gets the defaults.
  doc["name"] = tool.contains("name") ? tool["name"] : json("");
  doc["description"] =
      tool.contains("description") && tool["description"].is_string() ? tool["description"] : json(nullptr);
  doc["inputSchema"] = tool.contains("inputSchema") ? tool["inputSchema"] : json::object();
  if (tool.contains("title") && tool["title"].is_string()) doc["title"] = tool["title"];
  if (tool.contains("outputSchema") && tool["outputSchema"].is_object()) doc["outputSchema"] = tool["outputSchema"];
  if (tool.contains("annotations") && tool["annotations"].is_object()) {
    const json& declared = tool["annotations"];
    json hints = json::object();
    // Only these boolean hints and a string title are kept; other annotation members are dropped.
    // An annotations object with none of them is still written, as {}.
    for (const char* key : {"destructiveHint", "idempotentHint", "openWorldHint", "readOnlyHint"}) {
      if (declared.contains(key) && declared[key].is_boolean()) hints[key] = declared[key];
    }
    if (declared.contains("title") && declared["title"].is_string()) hints["title"] = declared["title"];
    doc["annotations"] = std::move(hints);
  }
  // dump() throws on strings that are not valid UTF-8; sync_tool_definitions catches that and adds
  // context.
  return doc.dump(2);
}

void remove_tool_definitions(const fs::path& base, std::string_view server_name) {
  auto name = mirror_folder_name(server_name);
  if (!name) return;
  const fs::path folder = base / *name;
  auto lock_ptr = folder_lock(folder);
  std::lock_guard lock(*lock_ptr);
  std::error_code ec;
  // remove_all reports no error for a folder that does not exist, so removing twice is harmless.
  fs::remove_all(folder, ec);
  if (ec) throw fs_error("Failed to remove MCP tool definitions", ec);
}

fs::path sync_tool_definitions(const fs::path& base, std::string_view server_name, const std::vector<json>& tools) {
  auto name = mirror_folder_name(server_name);
  if (!name) throw Error(fmt::format("MCP server name '{}' cannot name a tool definitions folder", server_name));
  fs::path folder = base / *name;
  auto lock_ptr = folder_lock(folder);
  std::lock_guard lock(*lock_ptr);

  std::error_code ec;
  (void)fs::symlink_status(folder, ec);
  // symlink_status does not follow links, so a link in the folder's place is found even when its
  // target is gone, and remove_all deletes the link rather than what it points to.
  if (!ec) {
    fs::remove_all(folder, ec);
    if (ec) throw fs_error("Failed to remove stale MCP tool definitions", ec);
  }
  // A folder that does not exist yet leaves its error in ec, which is expected on a first sync and
  // must not be taken for a failure.
  ec.clear();
  fs::create_directories(folder, ec);
  if (ec) throw fs_error("Failed to create MCP tool definitions directory", ec);

  for (const auto& tool : tools) {
    const std::string tool_name =
        tool.contains("name") && tool["name"].is_string() ? tool["name"].get<std::string>() : "";
    const fs::path file = folder / (sanitize_name(tool_name) + ".json");
    std::string text;
    try {
      text = tool_definition_text(tool);
    } catch (const std::exception& e) {
      throw Error(e.what()).context("Failed to serialize MCP tool definition");
    }
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (out) out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes the buffer, so a write that fails only at that point, as on a full disk, is
    // still seen by the check below.
    if (out) out.close();
    if (!out) {
      throw Error(std::strerror(errno ? errno : EIO))
          .context(fmt::format("Failed to write tool definition: {}", file.string()));
    }
  }
  LD_LOG_INFO("📄 Synced {} tool definition(s) to {}", tools.size(), folder.string());
  return folder;
}

}  // namespace lumadrift::app
