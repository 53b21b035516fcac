#pragma once
// Copies of listed CSV and TSV attachments where the shell tool can open them. Stored attachments
// live under content-addressed names that only the read tool reaches; when the shell tool is on, each
// data file named in a manifest is copied into the conversation's scratch folder and its entry gets
// the copy's path as its bash path. A copy of equal size is reused, so a file is copied at most once
// per conversation.
//
// Storage paths come from rows that sync may have written: a path that is not a plain stored-file
// name under the attachments folder is never read. File work runs synchronously on the caller's task.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/src/turn/attachment_manifest.h"

namespace lumadrift::app::chat {

class BashCopies {
 public:
  BashCopies(std::filesystem::path attachments_dir, std::filesystem::path copy_dir)
      : attachments_dir_(std::move(attachments_dir)), copy_dir_(std::move(copy_dir)) {}

  // Sets (or clears, on failure) the bash path of every data-file entry; other entries are left
  // alone. Never fails; a failed copy logs one warning.
  void apply(std::vector<ManifestAttachment>& entries) const;

  // "<first 8 characters of the stored file's stem>-<name with / \ and control characters as _>".
  static std::string copy_name(std::string_view storage_path, std::string_view name);

 private:
  std::filesystem::path attachments_dir_;
  std::filesystem::path copy_dir_;
};

}  // namespace lumadrift::app::chat
