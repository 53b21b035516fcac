/*
 * Fills an AgentConfig step by step and answers whether it asks for a tool. Each setter works on a
 * config that is about to be given up, changes one field and moves the whole record into its
 * result, so calls chain without copying the record. A named config has to go through std::move
 * and be replaced by the result.
 */
#include "app/src/agent/agent_config.h"

namespace lumadrift::app {

AgentConfig AgentConfig::with_system_prompt(std::string_view text) && {
  system_prompt = std::string(text);
  return std::move(*this);
}
AgentConfig AgentConfig::with_skill_tool(llm::ToolHandle tool) && {
  skill_tool = std::move(tool);
  return std::move(*this);
}
AgentConfig AgentConfig::with_bash_sandbox(std::shared_ptr<const agent::BashSandbox> sandbox) && {
  bash_sandbox = std::move(sandbox);
  return std::move(*this);
}
AgentConfig AgentConfig::with_mcp_tool_use(llm::ToolHandle tool) && {
  mcp_tool_use = std::move(tool);
  return std::move(*this);
}
AgentConfig AgentConfig::with_mcp_resource_read(llm::ToolHandle tool) && {
  mcp_resource_read = std::move(tool);
  return std::move(*this);
}
AgentConfig AgentConfig::with_read_references(std::shared_ptr<agent::tools::ReferenceResolver> resolver) && {
  read_references = std::move(resolver);
  return std::move(*this);
}
AgentConfig AgentConfig::with_read_url_fetcher(std::shared_ptr<agent::tools::UrlByteFetcher> fetcher) && {
  read_url_fetcher = std::move(fetcher);
  return std::move(*this);
}
AgentConfig AgentConfig::with_read_image_question(std::shared_ptr<agent::tools::ImageQuestionResponder> responder) && {
  read_image_question = std::move(responder);
  return std::move(*this);
}

// The handles count by being set, so a config with just skill_tool answers true, while one with
// just permission_gate answers false.
bool AgentConfig::wants_tools() const {
  return enable_web_search || enable_web_fetch || enable_bash || enable_read || enable_edit || enable_write ||
         enable_grep || enable_glob || mcp_schema || mcp_tool_use || skill_tool || ask_user_prompter;
}

}  // namespace lumadrift::app
