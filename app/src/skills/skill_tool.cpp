/*
 * Gives the model a catalog of skills and loads one on request. description renders the catalog
 * the tool was built with; call looks the requested name up in that same catalog, reads the
 * SKILL.md, strips its frontmatter and appends the folder and a file list from collect_recursive.
 * Failures in call are raised through fail, so they reach the caller as ToolError with one common
 * prefix. Files are read again on each call, so edits to a skill show without rebuilding the tool.
 */
#include "app/src/skills/skill_tool.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "agent-core/src/context/pruning.h"
#include "agent-core/src/tools/agent_tool.h"
#include "app/src/skills/frontmatter.h"
#include "app/src/skills/manifest.h"
#include "platform/base/utf8.h"
#include "platform/log/logger.h"

namespace lumadrift::app {
namespace fs = std::filesystem;
namespace tools = agent::tools;

namespace {

constexpr size_t kCatalogLimit = 40;
constexpr size_t kDescriptionChars = 120;
constexpr size_t kFileLimit = 20;

// Being noreturn, it lets the checks in call fall through to code that relies on them, such as the
// use of entry after the lookup.
[[noreturn]] void fail(const std::string& message) { throw llm::ToolError(fmt::format("Skill error: {}", message)); }

// The name may also come as the one element of an array; the gate reads no field of a skill call.
struct SkillArgs {
  std::string name;

  // Both objects are function-local statics: they are built on first use and live on, so the
  // returned reference stays valid and the schema's fields outlive it.
  static const tools::ArgSchema& schema() {
    static const tools::ArgField fields[] = {
        tools::arg<&SkillArgs::name>("name", "Skill name from the available_skills catalog")};
    static const tools::ArgSchema schema{"SkillArgs",
                                         fields,
                                         {.failure = "Invalid arguments: expected an object with the string \"name\"",
                                          .positional = true}};
    return schema;
  }
};

}  // namespace

void collect_recursive(const fs::path& base, const fs::path& folder, std::vector<std::string>& out, size_t limit) {
  // The limit applies to the size of out, including what it held on entry, so the recursive calls
  // share one budget without passing a count around.
  if (out.size() >= limit) return;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // A folder that cannot be opened adds nothing and does not stop the walk of its siblings.
  if (ec) return;
  std::vector<fs::path> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path());
  }
  // Sorting each level before descending makes the list repeatable, and so decides which files fit
  // under the limit.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
  for (const auto& entry : entries) {
    if (out.size() >= limit) return;
    const std::string name = utf8_or_replacement(entry.filename().native());
    if (name.starts_with('.') || name == "SKILL.md") continue;
    std::error_code st_ec;
    // Two lookups are needed: symlink_status tells whether the entry itself is a link, status what
    // it leads to. A link to a regular file is listed, a link to a folder is not entered, and a
    // dangling link is skipped.
    const auto link = fs::symlink_status(entry, st_ec);
    if (st_ec) continue;
    const auto target = fs::status(entry, st_ec);
    if (st_ec) continue;
    if (fs::is_directory(target)) {
      if (fs::is_symlink(link)) continue;  // never followed: a link to an ancestor would loop
      collect_recursive(base, entry, out, limit);
    } else if (fs::is_regular_file(target)) {
      // The path is worked out from the text alone: with base "/s", "/s/scripts/run.sh" becomes
      // "scripts/run.sh". This works because entries are built by extending base.
      out.push_back(utf8_or_replacement(entry.lexically_relative(base).generic_string()));
    }
  }
}

std::string SkillTool::description() const {
  std::string text =
      "Load the full instructions for a skill by name. Use this when a task matches an available skill.\n\n"
      "<available_skills>\n";
  // The cap limits what is shown, not what can be loaded: call searches the whole catalog, so a
  // skill past the fortieth still answers to its name. With 41 entries, 40 are listed and the line
  // after them says "1 more".
  for (size_t i = 0; i < catalog_.size() && i < kCatalogLimit; ++i) {
    const auto& e = catalog_[i];
    text += fmt::format("  <skill name=\"{}\">{}</skill>\n", e.name,
                        e.description ? agent::context::ellipsize(*e.description, kDescriptionChars)
                                      : std::string("No description"));
  }
  if (catalog_.size() > kCatalogLimit)
    text += fmt::format("  ...and {} more skills\n", catalog_.size() - kCatalogLimit);
  text += "</available_skills>";
  return text;
}

llm::Json SkillTool::parameters() const { return tools::tool_parameters(SkillArgs::schema()); }

llm::ToolInput SkillTool::read(std::string arguments) const {
  return tools::read_tool_record<SkillArgs>(std::move(arguments));
}

std::string SkillTool::call(const llm::ToolInput& input, const runtime::CancellationToken&) {
  const std::string name = tools::tool_record<SkillArgs>(input).name;
  LD_LOG_INFO("🔧 [tool-call] skill: name=\"{}\"", name);

  // The match is exact and case-sensitive, and the first entry wins if a name occurs twice.
  const auto entry = std::find_if(catalog_.begin(), catalog_.end(), [&](const auto& e) { return e.name == name; });
  if (entry == catalog_.end()) fail(fmt::format("Unknown skill: {}", name));
  const fs::path md = entry->skill_md_path;
  std::error_code ec;
  const auto st = fs::status(md, ec);
  // The catalog may name a file that has since gone, so the path is checked at the time of the
  // call. A missing file and a non-file get separate messages.
  if (ec || !fs::exists(st)) fail(fmt::format("Skill file not found: {}", entry->skill_md_path));
  if (!fs::is_regular_file(st)) fail(fmt::format("Skill path is not a file: {}", entry->skill_md_path));
  std::string text;
  {
    const auto size = fs::file_size(md, ec);
    if (ec) fail(fmt::format("Failed to read skill file: {}", ec.message()));
    // Checked before reading, so an oversized file is not pulled into memory.
    if (size > skills::MAX_SKILL_BYTES)
      fail(fmt::format("Failed to read skill file: larger than {} bytes", skills::MAX_SKILL_BYTES));
    std::ifstream in(md, std::ios::binary);
    if (!in) fail(fmt::format("Failed to read skill file: {}", std::generic_category().message(errno)));
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!skills::is_utf8(text)) fail("Failed to read skill file: stream did not contain valid UTF-8");
  }
  // body is a view into text, so text must stay alive and unchanged until the answer is formatted.
  const std::string_view body = skills::strip_frontmatter(text);
  const fs::path dir = md.has_parent_path() ? md.parent_path() : md;
  const std::string dir_text = utf8_or_replacement(dir.native());
  std::vector<std::string> files;
  collect_recursive(dir, dir, files, kFileLimit);
  std::string resources;
  // With no further files, the resources block and the note on relative paths are left out, and
  // just the folder is named.
  if (files.empty()) {
    resources = fmt::format("Skill directory: {}", dir_text);
  } else {
    std::string lines;
    for (size_t i = 0; i < files.size(); ++i) {
      if (i) lines += '\n';
      lines += fmt::format("  <file>{}</file>", files[i]);
    }
    resources = fmt::format(
        "Skill directory: {}\nRelative paths in this skill are relative to the skill directory.\n\n"
        "<skill_resources>\n{}\n</skill_resources>",
        dir_text, lines);
  }
  return fmt::format("<skill_content name=\"{}\">\n{}\n\n{}\n</skill_content>", name, body, resources);
}

}  // namespace lumadrift::app
