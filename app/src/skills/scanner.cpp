/*
 * Turns skill folders on disk into DiscoveredSkill records. scan_all runs scan_directory over the
 * configured roots in order, and that hands each candidate's SKILL.md to parse_skill_md, which
 * reads it, splits off the frontmatter and builds the manifest of the whole folder. parse_skill_md
 * reports problems by throwing; scan_directory catches them per folder, so one bad skill does not
 * cost the others. to_create_request then maps a record to the model layer's request.
 */
#include "app/src/skills/scanner.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "app/src/skills/frontmatter.h"
#include "app/src/skills/manifest.h"
#include "platform/base/debug_quote.h"
#include "platform/base/error.h"
#include "platform/base/uuid.h"
#include "platform/log/logger.h"

namespace lumadrift::app::skills {
namespace fs = std::filesystem;

namespace {

// Returns the whole file as text or throws Error. The size is checked before anything is read, so
// an oversized file is never loaded into memory.
std::string read_skill_file(const fs::path& file) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (ec) throw Error(ec.message());
  // The instruction file is part of the folder, so it can never be larger than the folder may be.
  if (size > MAX_SKILL_BYTES) throw Error::format("SKILL.md is larger than {} bytes", MAX_SKILL_BYTES);
  std::ifstream in(file, std::ios::binary);
  if (!in) throw Error(std::generic_category().message(errno));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Invalid bytes are refused here rather than replaced, so the parser and the stored instructions
  // get valid UTF-8.
  if (!is_utf8(text)) throw Error("stream did not contain valid UTF-8");
  return text;
}

}  // namespace

models::CreateSkillRequest DiscoveredSkill::to_create_request() const {
  models::CreateSkillRequest req;
  req.name = name;
  req.description = description;
  req.source = source;
  req.path = path;
  req.icon = icon;
  req.required_tool_ids = required_tools;
  req.allow_model_invocation = allow_model_invocation;
  req.allow_user_invocation = allow_user_invocation;
  req.content_hash = content_hash;
  req.cached_instructions = instructions;
  req.is_enabled = true;
  // For other sources the manifest stays out of the request, although content_hash, which is
  // computed from it, is sent for all of them.
  if (source == "user") req.files_manifest = files;
  return req;
}

std::vector<DiscoveredSkill> SkillScanner::scan_all() const {
  std::vector<DiscoveredSkill> all;
  for (const auto& dir : directories_) {
    auto found = scan_directory(dir.path, dir.source);
    std::move(found.begin(), found.end(), std::back_inserter(all));
  }
  // Builds one count per configured root, zeros included, for example "4 builtin, 0 user".
  std::string summary;
  for (const auto& dir : directories_) {
    const auto n =
        std::count_if(all.begin(), all.end(), [&](const DiscoveredSkill& s) { return s.source == dir.source; });
    if (!summary.empty()) summary += ", ";
    summary += fmt::format("{} {}", n, dir.source);
  }
  LD_LOG_INFO("📋 [skill_scanner] Discovered {} skill(s) ({})", all.size(), summary);
  return all;
}

std::vector<DiscoveredSkill> SkillScanner::scan_directory(const fs::path& folder, const std::string& source) {
  std::error_code ec;
  (void)fs::status(folder, ec);
  // A root that is not there is an ordinary case and logs at debug level; one that is found but
  // cannot be opened gets a warning below.
  if (ec) {
    LD_LOG_DEBUG("📋 [skill_scanner] Directory does not exist, skipping: {}", debug_quote(folder.native()));
    return {};
  }
  fs::directory_iterator it(folder, ec);
  if (ec) {
    LD_LOG_WARN("⚠️ [skill_scanner] Failed to read directory {}: {}", debug_quote(folder.native()), ec.message());
    return {};
  }
  std::vector<fs::path> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // A failed step ends the listing, but the entries gathered so far are still scanned.
    if (ec) break;
    entries.push_back(it->path());
  }
  // Directory iteration order is unspecified, so the entries are collected and sorted before any
  // is parsed.
  std::sort(entries.begin(), entries.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
  std::vector<DiscoveredSkill> out;
  for (const auto& entry : entries) {
    const std::string name = entry.filename().native();
    if (!is_utf8(name) || !is_safe_dir_name(name)) continue;
    const fs::path md = entry / "SKILL.md";
    std::error_code st_ec;
    // Passes over plain files, empty folders and folders whose SKILL.md is itself a folder,
    // without a log line.
    if (!fs::is_regular_file(md, st_ec)) continue;
    try {
      auto skill = parse_skill_md(md, source);
      LD_LOG_DEBUG("📋 [skill_scanner] Found skill: {} ({})", skill.name, source);
      out.push_back(std::move(skill));
    } catch (const std::exception& e) {
      LD_LOG_WARN("⚠️ [skill_scanner] Failed to parse {}: {}", debug_quote(md.native()), e.what());
    }
  }
  return out;
}

DiscoveredSkill SkillScanner::parse_skill_md(const fs::path& skill_md, const std::string& source) {
  const std::string text = read_skill_file(skill_md);
  auto [fm, body] = parse_frontmatter(text);
  const fs::path dir = skill_md.has_parent_path() ? skill_md.parent_path() : skill_md;
  DiscoveredSkill skill;
  // The manifest covers the skill's folder, not just SKILL.md, and the content hash comes from it,
  // so the manifest has to be built first.
  skill.files = build_manifest(dir);
  skill.content_hash = manifest_hash(skill.files);
  // The folder name serves twice: as the skill's path, and as its name when the frontmatter gives
  // none.
  const std::string folder = dir.filename().empty() ? std::string("unknown") : dir.filename().string();
  skill.name = fm.name.value_or(folder);
  skill.source = source;
  skill.path = folder;
  skill.skill_dir = dir;
  skill.instructions = std::move(body);
  skill.required_tools = fm.required_tools.value_or(std::vector<std::string>{});
  // The id is taken for built-in skills alone. parse_uuid_any_form is called just to see whether
  // it throws: "nope" leaves id empty and the skill is still returned, while a valid id is kept as
  // written.
  if (source == "builtin" && fm.id) {
    try {
      parse_uuid_any_form(*fm.id);
      skill.id = fm.id;
    } catch (const Error&) {
    }
  }
  skill.description = fm.description;
  skill.icon = fm.icon;
  skill.allow_model_invocation = !fm.disable_model_invocation;
  skill.allow_user_invocation = !fm.disable_user_invocation;
  return skill;
}

}  // namespace lumadrift::app::skills
