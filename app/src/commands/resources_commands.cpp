// Commands that read stored and local files, extract document text, serve the composer's folder
// listing and mention candidates, and copy images to the clipboard (app/src/commands/resources).

#include "agent-core/src/documents/decode_worker/decoders.h"
#include "agent-core/src/documents/images/image_fit.h"
#include "app/src/commands/handlers.h"
#include "app/src/commands/resources/composer_image.h"
#include "app/src/commands/resources/resources.h"
#include "app/src/models/json_value.h"
#include "app/src/state/app_state.h"
#include "app/src/storage/storage.h"
#include "app/src/sync/blob_sync/blob_fetch.h"
#include "app/src/sync/sync_crypto_state/key_state.h"
#include "app/src/sync/sync_wiring.h"
#include "platform/base/encoding.h"
#include "platform/base/error.h"
#include "platform/shell/clipboard.h"

namespace lumadrift::app::handlers {
namespace {
// AppDirs is rebuilt from the app's current paths on each call, so the handlers below keep no
// folder locations between commands.
AppDirs dirs_of(CommandCall& call) { return AppDirs::from(call.app().paths()); }
std::string text(CommandCall& call, const char* key) { return call.arg<std::string>(key); }
}  // namespace

json extract_office_text_from_base64(CommandCall& call) {
  return resources::extract_office_text_from_base64(text(call, "base64"), text(call, "fileName"));
}
// Commands that take a storagePath hand the app's folders on along with it, while those that take
// a path pass that string alone.
json extract_office_text_from_storage(CommandCall& call) {
  return resources::extract_office_text_from_storage(dirs_of(call), text(call, "storagePath"));
}
json extract_pdf_text_from_base64(CommandCall& call) {
  return resources::extract_pdf_text_from_base64(text(call, "base64"));
}
json fit_composer_image(CommandCall& call) {
  return models::to_json_value(resources::fit_composer_image(text(call, "base64"), text(call, "mimeType")));
}
json extract_pdf_text_from_path(CommandCall& call) { return resources::extract_pdf_text_from_path(text(call, "path")); }

json read_image_base64(CommandCall& call) {
  return resources::read_image_base64(dirs_of(call), text(call, "storagePath"));
}
json read_file_content(CommandCall& call) {
  return resources::read_file_content(dirs_of(call), text(call, "storagePath"));
}
json read_fetch_content(CommandCall& call) {
  return resources::read_fetch_content(dirs_of(call), text(call, "storagePath"));
}
json read_file_as_base64(CommandCall& call) { return resources::read_file_as_base64(text(call, "path")); }
json read_text_file_from_path(CommandCall& call) { return resources::read_text_file_from_path(text(call, "path")); }
json get_path_file_size(CommandCall& call) { return resources::get_path_file_size(text(call, "path")); }

// Downloads the conversation's attachment files that are missing here from the sync folder's blobs.
// Without a running engine that holds the content key the answer is empty. A blob that this key
// cannot read at all locks sync only when the cloud artifact shows that the group's key changed;
// otherwise it is one damaged file, answered "gone", and the stored key is kept.
json fetch_conversation_blobs(CommandCall& call) {
  const std::string conversation_id = text(call, "conversationId");
  // A reference to the slot in the shared state, not a copy; an empty slot means that no engine is
  // running and gives an empty array.
  const auto& slot = call.state().sync_engine;
  if (!slot) return json::array();
  // A broken engine is an error, not an empty answer, and is ruled out before the key state is
  // asked of it.
  if (slot->is_broken()) throw Error(kSyncEnginePoisoned);
  const auto key_state = sync::engine_key_state(slot);
  if (!key_state) return json::array();
  const std::filesystem::path attachments = get_attachments_dir(dirs_of(call));
  blob_sync::BlobFetchResult result;
  try {
    result = blob_sync::fetch_conversation_blobs(*call.state().db, conversation_id, key_state->cloud_dir, attachments,
                                                 key_state->crypto.content_key());
  } catch (const Error& e) {
    // Only the message goes on: the caller gets a new Error built from it, and the key check below
    // is not reached.
    throw Error(e.message());
  }
  // The cloud is asked about the key only when a blob could not be decoded, since the second test
  // runs only if the first holds.
  if (result.undecodable && sync::cloud_rejects_key(*key_state)) {
    const std::filesystem::path data_dir = call.app().paths().app_data_dir();
    // The locked state is entered before the event goes out, so a listener that reacts to
    // sync-locked at once already finds it in place. The statuses gathered so far are still
    // answered afterwards.
    sync_crypto_state::enter_needs_unlock(data_dir);
    call.app().emit("sync-locked", nullptr);
  }
  return models::to_json_value(result.statuses);
}

json list_mention_candidates(CommandCall& call) { return resources::mention_candidates(text(call, "root")); }
json list_folder_for_attachment(CommandCall& call) { return resources::list_folder_for_attachment(text(call, "path")); }

json copy_image_to_clipboard(CommandCall& call) {
  const auto storage_path = call.arg<std::optional<std::string>>("storagePath");
  const auto base64_data = call.arg<std::optional<std::string>>("base64Data");
  std::string bytes;
  // The stored file wins when both arguments are given. Presence decides, not content: an empty
  // storagePath still takes this branch and never falls through to base64Data.
  if (storage_path) {
    const auto stored = read_binary(dirs_of(call), *storage_path);
    bytes.assign(stored.begin(), stored.end());
  } else if (base64_data) {
    // Accepts a data URL as well as bare base64. In "data:image/png;base64,iVBO" the comma is at
    // index 21, so the payload starts at 22; the base64 alphabet has no comma, so bare input is
    // kept whole.
    const size_t comma = base64_data->find(',');
    // Both branches yield views into base64_data, so nothing is copied. Calling substr on the
    // string itself would make a temporary that the view outlives.
    const std::string_view payload =
        comma == std::string::npos ? std::string_view(*base64_data) : std::string_view(*base64_data).substr(comma + 1);
    const auto decoded = base64_decode(payload);
    if (!decoded) throw Error("Failed to decode base64: " + base64_decode_error(payload));
    bytes.assign(decoded->begin(), decoded->end());
  } else {
    throw Error("No image data provided");
  }
  agent::image_fit::RgbaImage image;
  try {
    // Both sources meet here as plain encoded bytes; the clipboard call takes decoded pixels with
    // their width and height, so the image is always decoded first.
    image = agent::decode_worker::decode_rgba(agent::decode_worker::Input::memory(bytes));
  } catch (const Error& e) {
    throw Error(std::string("Failed to decode image: ") + e.what());
  }
  shell::copy_image_to_clipboard(image.width, image.height, std::move(image.pixels));
  return nullptr;
}

}  // namespace lumadrift::app::handlers
