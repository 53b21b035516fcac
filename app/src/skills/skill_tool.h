#pragma once
// The agent tool "skill": its description lists the turn's skill catalog (at most 40 entries) so the
// model can pick a skill by name; a call answers that skill's SKILL.md body in a skill_content block
// with its folder and up to 20 further files of it. Only the files the catalog names are read.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agent-core/src/permission/permission_facts.h"
#include "platform/llm/tool.h"

namespace lumadrift::app {

struct SkillCatalogEntry {
  std::string name;
  std::string skill_md_path;
  std::optional<std::string> description;
};

class SkillTool final : public llm::Tool {
 public:
  explicit SkillTool(std::vector<SkillCatalogEntry> catalog) : catalog_(std::move(catalog)) {}

  static constexpr agent::tools::PermissionFacts kPermission{.tier = agent::tools::PermissionTier::Read,
                                                             .review = {"name"}};
  std::string name() const override { return "skill"; }
  std::string description() const override;
  llm::Json parameters() const override;
  llm::ToolInput read(std::string arguments) const override;
  // Failures are ToolError "Skill error: {}".
  using llm::Tool::call;
  std::string call(const llm::ToolInput& input, const runtime::CancellationToken& cancel) override;

 private:
  std::vector<SkillCatalogEntry> catalog_;
};

// Appends to `out` (up to `limit` entries) the regular files below `folder`, relative to `base`, in
// byte order of names at each level, depth first; names starting with "." and "SKILL.md" are left
// out. Linked folders are not entered, so a link to the folder or its parent cannot loop.
void collect_recursive(const std::filesystem::path& base, const std::filesystem::path& folder,
                       std::vector<std::string>& out, size_t limit);

}  // namespace lumadrift::app
