#pragma once
// The read tool's conversation references for one conversation: "attachment://{name}" (a file
// attached to the conversation) and "tool-output://{name}" (a shell output too long to return
// whole) become the path of an existing file, or a message for the model that says why not. Never
// an error of the turn; logs nothing; no caching (each resolution asks the database and the file
// system again).

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "agent-core/src/tools/reference.h"
#include "app/src/db/database.h"

namespace lumadrift::app {

class ConversationReferences : public agent::tools::ReferenceResolver {
 public:
  ConversationReferences(std::string conversation_id, std::filesystem::path attachments_dir,
                         std::optional<std::filesystem::path> tool_output_dir, std::shared_ptr<const Database> db)
      : conversation_id_(std::move(conversation_id)),
        attachments_dir_(std::move(attachments_dir)),
        tool_output_dir_(std::move(tool_output_dir)),
        db_(std::move(db)) {}

  // The file to read in `path`, or the message for the model in `failure`.
  agent::tools::ResolvedReference resolve(const std::string& reference) const override;

 private:
  std::string conversation_id_;
  std::filesystem::path attachments_dir_;
  std::optional<std::filesystem::path> tool_output_dir_;
  std::shared_ptr<const Database> db_;
};

}  // namespace lumadrift::app
