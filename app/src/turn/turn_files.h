#pragma once
// The attachments of one chat turn as the turn carries them: what the model receives and where the
// stored copies lie (storage paths relative to the attachments folder).

#include <optional>
#include <string>
#include <vector>

#include "app/src/agent/chat_message.h"

namespace lumadrift::app {

// An image for the model: its name, MIME type and base64 data.
struct ParsedImage {
  std::string name;
  std::string mime_type;
  std::string data;
};

// A stored image of the turn: its file name and storage path.
struct StoredImage {
  std::string name;
  std::string storage_path;
};

struct StoredFile {
  std::string storage_path;
};

// The four lists of a turn's attachments. Reloaded from storage, stored_images and stored_files run
// parallel to model_images and model_files; sent directly, a file that could not be stored has an
// absent stored_files entry and an image that could not be stored no stored_images entry.
struct PersistedTurn {
  std::vector<ParsedImage> model_images;
  std::vector<StoredImage> stored_images;
  std::vector<FileData> model_files;
  std::vector<std::optional<StoredFile>> stored_files;
};

}  // namespace lumadrift::app
