#include "app/src/commands/chat/turn_attachments.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/src/db/attachments.h"
#include "app/src/search/utf8.h"
#include "platform/base/encoding.h"
#include "platform/log/logger.h"

namespace lumadrift::app {
namespace {

using nlohmann::json;

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string extension_of(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return {};
  return lower(name.substr(dot + 1));
}

// The image type the bytes announce, from their first bytes.
std::optional<std::string> sniff_image_type(std::span<const uint8_t> b) {
  const auto starts = [&](std::initializer_list<uint8_t> magic, size_t at = 0) {
    if (b.size() < at + magic.size()) return false;
    return std::equal(magic.begin(), magic.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
  };
  if (starts({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return "image/png";
  if (starts({0xFF, 0xD8, 0xFF})) return "image/jpeg";
  if (starts({'G', 'I', 'F', '8'})) return "image/gif";
  if (starts({'R', 'I', 'F', 'F'}) && starts({'W', 'E', 'B', 'P'}, 8)) return "image/webp";
  return std::nullopt;
}

void announce(const EventEmitter& emit, const std::string& message_id, const std::string& conversation_id,
              const std::string& attachment_id) {
  if (!emit) return;
  try {
    emit("attachment-update",
         json{{"message_id", message_id}, {"conversation_id", conversation_id}, {"attachment_id", attachment_id}});
  } catch (...) {
    // A failed emission changes nothing.
  }
}

std::optional<std::string> read_whole(const std::filesystem::path& path, std::string& error) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    error = "not a regular file";
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open the file";
    return std::nullopt;
  }
  std::ostringstream out;
  out << in.rdbuf();
  return std::move(out).str();
}

std::vector<uint8_t> as_bytes(std::string_view text) { return std::vector<uint8_t>(text.begin(), text.end()); }

}  // namespace

std::optional<std::pair<std::string, std::string>> fit_bytes_for_provider(std::string_view name,
                                                                          std::span<const uint8_t> bytes,
                                                                          std::optional<std::string_view> base64) {
  // Resizing and re-encoding to the providers' limits plug in here; until then an image the
  // providers can decode passes unchanged.
  auto type = sniff_image_type(bytes);
  if (!type) {
    LD_LOG_WARN("🖼️  [attachment] Dropping image {}: not a PNG, JPEG, GIF or WebP image", name);
    return std::nullopt;
  }
  return std::pair{*type, base64 ? std::string(*base64) : base64_encode(bytes)};
}

std::vector<ParsedImage> parse_image_attachments(const std::vector<models::ImageAttachmentInput>& images) {
  LD_LOG_INFO("🖼️  [attachment] Processing {} image attachments", images.size());
  std::vector<ParsedImage> out;
  for (const auto& image : images) {
    std::string_view data = image.base64;
    if (data.starts_with("data:")) {
      const size_t marker = data.find(";base64,");
      if (marker == std::string_view::npos) {
        LD_LOG_WARN("🖼️  [attachment] Malformed data URL for {}, skipping", image.name);
        continue;
      }
      data = data.substr(marker + 8);
    }
    auto bytes = base64_decode(data);
    if (!bytes) {
      LD_LOG_WARN("🖼️  [attachment] Invalid base64 for {}: {}", image.name, "not valid base64");
      continue;
    }
    if (auto fitted = fit_bytes_for_provider(image.name, *bytes, data)) {
      LD_LOG_INFO("   - Parsed image: {} - {} ({} chars)", image.name, fitted->first, fitted->second.size());
      out.push_back(ParsedImage{image.name, std::move(fitted->first), std::move(fitted->second)});
    }
  }
  return out;
}

std::vector<FileData> parse_file_attachments(const std::vector<models::FileAttachmentInput>& files) {
  LD_LOG_INFO("📄 [attachment] Processing {} file attachments", files.size());
  std::vector<FileData> out;
  for (const auto& file : files) {
    FileData data{file.name, file.content, file.mime_type, std::nullopt};
    if (file.base64) {
      auto bytes = base64_decode(*file.base64);
      if (!bytes) {
        LD_LOG_WARN("📄 [attachment] Invalid base64 for {}: {}", file.name, "not valid base64");
        continue;
      }
      data.bytes = std::string(bytes->begin(), bytes->end());
    }
    const size_t size = data.bytes ? data.bytes->size() : data.content.size();
    LD_LOG_INFO("   - File: {} ({} bytes/chars, {}, binary={})", file.name, size, file.mime_type,
                data.bytes.has_value());
    out.push_back(std::move(data));
  }
  return out;
}

std::vector<StoredImage> store_image_attachments(const AppState& state, const AppDirs& dirs, const EventEmitter& emit,
                                                 const std::vector<ParsedImage>& images, const std::string& message_id,
                                                 const std::string& conversation_id) {
  const Database& db = *state.db;
  std::vector<StoredImage> stored;
  for (const ParsedImage& image : images) {
    auto bytes = base64_decode(image.data);
    if (!bytes) {
      LD_LOG_ERROR("Failed to decode image {}: {}", image.name, "not valid base64");
      continue;
    }
    const std::string hash = hash_bytes(*bytes);
    try {
      std::string storage_path;
      bool dedup = false;
      models::FileAttachment row;
      if (auto existing = db::find_file_by_hash(db, hash)) {
        LD_LOG_INFO("♻️ [dedup] Reusing existing image content for {} (hash: {}...)", image.name,
                    hash.substr(0, 8));
        row = *existing;
        dedup = true;
      } else {
        storage_path = generate_file_storage_path(hash, get_extension_for_content_type(image.mime_type));
        try {
          write_binary(dirs, storage_path, *bytes);
        } catch (const std::exception& e) {
          LD_LOG_ERROR("Failed to save image {}: {}", image.name, e.what());
          continue;
        }
        try {
          row =
              db::create_file_attachment(db, models::CreateFileAttachmentRequest{image.name,
                                                                                 static_cast<int64_t>(bytes->size()),
                                                                                 image.mime_type, storage_path, hash});
        } catch (const std::exception& e) {
          LD_LOG_ERROR("Failed to create file record for image {}: {}", image.name, e.what());
          try {
            delete_file(dirs, storage_path);
          } catch (const std::exception&) {
            // Left for the attachment sweep.
          }
          continue;
        }
      }
      try {
        db::link_message_attachment(db, message_id, row.id, std::nullopt);
      } catch (const std::exception& e) {
        LD_LOG_ERROR("Failed to link image to message: {}", e.what());
        continue;
      }
      LD_LOG_INFO("🖼️ [attachment] Saved image attachment{}: {} -> {}", dedup ? " (dedup)" : "", image.name,
                  row.id);
      announce(emit, message_id, conversation_id, row.id);
      stored.push_back(StoredImage{image.name, row.storage_path});
    } catch (const std::exception& e) {
      LD_LOG_ERROR("Failed to store image {}: {}", image.name, e.what());
    }
  }
  return stored;
}

std::vector<std::optional<StoredFile>> store_file_attachments(const AppState& state, const AppDirs& dirs,
                                                              const EventEmitter& emit,
                                                              const std::vector<FileData>& files,
                                                              const std::string& message_id,
                                                              const std::string& conversation_id) {
  const Database& db = *state.db;
  std::vector<std::optional<StoredFile>> stored;
  for (const FileData& file : files) {
    stored.emplace_back();
    const std::string_view body = file.bytes ? std::string_view(*file.bytes) : std::string_view(file.content);
    const std::string hash = hash_content(body);
    try {
      models::FileAttachment row;
      bool dedup = false;
      if (auto existing = db::find_file_by_hash(db, hash)) {
        LD_LOG_INFO("♻️ [dedup] Reusing existing file content for {} (hash: {}...)", file.name, hash.substr(0, 8));
        row = *existing;
        dedup = true;
      } else {
        std::string extension = extension_of(file.name);
        if (file.bytes && lower(file.mime_type) == "application/pdf") extension = "pdf";
        if (extension.empty() ||
            extension.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789") != std::string::npos) {
          extension = "txt";
        }
        const std::string storage_path = generate_file_storage_path(hash, extension);
        try {
          if (file.bytes) {
            write_binary(dirs, storage_path, as_bytes(*file.bytes));
          } else {
            write_content(dirs, storage_path, file.content);
          }
        } catch (const std::exception& e) {
          LD_LOG_ERROR("Failed to save file {}: {}", file.name, e.what());
          continue;
        }
        try {
          row = db::create_file_attachment(db, models::CreateFileAttachmentRequest{file.name,
                                                                                   static_cast<int64_t>(body.size()),
                                                                                   file.mime_type, storage_path, hash});
        } catch (const std::exception& e) {
          LD_LOG_ERROR("Failed to create file record for {}: {}", file.name, e.what());
          try {
            delete_file(dirs, storage_path);
          } catch (const std::exception&) {
            // Left for the attachment sweep.
          }
          continue;
        }
      }
      try {
        db::link_message_attachment(db, message_id, row.id, std::nullopt);
      } catch (const std::exception& e) {
        LD_LOG_ERROR("Failed to link file to message: {}", e.what());
        continue;
      }
      LD_LOG_INFO("📎 [attachment] Saved file attachment{}: {} -> {}", dedup ? " (dedup)" : "", file.name, row.id);
      announce(emit, message_id, conversation_id, row.id);
      stored.back() = StoredFile{row.storage_path};
    } catch (const std::exception& e) {
      LD_LOG_ERROR("Failed to store file {}: {}", file.name, e.what());
    }
  }
  return stored;
}

PersistedKind persisted_kind(std::string_view mime_type, std::string_view storage_path) {
  if (lower(mime_type).starts_with("image/")) return PersistedKind::Image;
  const std::string ext = extension_of(storage_path);
  for (std::string_view office :
       {"docx", "doc", "xlsx", "xls", "pptx", "ppt", "odt", "ods", "odp", "mp4", "mov", "webm", "mkv", "avi", "m4v"}) {
    if (ext == office) return PersistedKind::OfficeOrVideo;
  }
  if (ext == "pdf") return PersistedKind::Pdf;
  return PersistedKind::Other;
}

PersistedTurn load_persisted_turn(const AppState& state, const std::filesystem::path& attachments_dir,
                                  const std::string& message_id) {
  PersistedTurn turn;
  std::vector<models::UserAttachment> files;
  try {
    files = db::get_message_attachments(*state.db, message_id);
  } catch (const std::exception& e) {
    LD_LOG_ERROR("Failed to load attachments of {}: {}", message_id, e.what());
    return turn;
  }
  for (const auto& attachment : files) {
    const models::FileAttachment& file = std::get<models::FileAttachment>(attachment);
    std::filesystem::path path;
    try {
      path = resolve_storage_path(attachments_dir, file.storage_path);
    } catch (const std::exception& e) {
      LD_LOG_WARN("📎 [attachment] {} is stored outside the attachments folder ({}); regenerating without it",
                  file.file_name, e.what());
      continue;
    }
    const PersistedKind kind = persisted_kind(file.mime_type, file.storage_path);
    std::string error;
    auto data = read_whole(path, error);
    if (data && kind == PersistedKind::Other && utf8::first_invalid(*data) != std::string_view::npos) {
      error = "the file is not valid UTF-8 text";
      data.reset();
    }
    if (!data) {
      LD_LOG_WARN("📎 [attachment] {} is not available locally ({}); regenerating without it", file.file_name, error);
      continue;
    }
    switch (kind) {
      case PersistedKind::Image: {
        const auto bytes = as_bytes(*data);
        if (auto fitted = fit_bytes_for_provider(file.file_name, bytes, std::nullopt)) {
          turn.model_images.push_back(ParsedImage{file.file_name, std::move(fitted->first), std::move(fitted->second)});
          turn.stored_images.push_back(StoredImage{file.file_name, file.storage_path});
        }
        break;
      }
      case PersistedKind::OfficeOrVideo:
        turn.model_files.push_back(FileData{file.file_name, "", file.mime_type, std::move(*data)});
        turn.stored_files.emplace_back(StoredFile{file.storage_path});
        break;
      case PersistedKind::Pdf:
        // The PDF's text is extracted by the document readers once they plug in here; until then it
        // travels with an empty text and its bytes.
        turn.model_files.push_back(FileData{file.file_name, "", file.mime_type, std::move(*data)});
        turn.stored_files.emplace_back(StoredFile{file.storage_path});
        break;
      case PersistedKind::Other:
        turn.model_files.push_back(FileData{file.file_name, std::move(*data), file.mime_type, std::nullopt});
        turn.stored_files.emplace_back(StoredFile{file.storage_path});
        break;
    }
  }
  LD_LOG_INFO("📎 [attachment] Reusing {} image(s) and {} file(s) from storage for {}", turn.model_images.size(),
              turn.model_files.size(), message_id);
  return turn;
}

PersistedTurn process_turn_attachments(const AppState& state, const AppDirs& dirs, const EventEmitter& emit,
                                       const TurnAttachmentInputs& in) {
  int32_t position = 0;
  for (const std::string& id : in.reuse_attachment_ids) {
    try {
      db::link_message_attachment(*state.db, in.user_message_id, id, position);
      announce(emit, in.user_message_id, in.conversation_id, id);
    } catch (const std::exception& e) {
      LD_LOG_ERROR("Failed to re-link attachment {}: {}", id, e.what());
    }
    ++position;
  }
  std::vector<ParsedImage> images = in.images ? parse_image_attachments(*in.images) : std::vector<ParsedImage>{};
  std::vector<FileData> files = in.files ? parse_file_attachments(*in.files) : std::vector<FileData>{};

  if (!in.is_regenerate && in.reuse_attachment_ids.empty()) {
    PersistedTurn turn;
    turn.stored_files = store_file_attachments(state, dirs, emit, files, in.user_message_id, in.conversation_id);
    turn.stored_images = store_image_attachments(state, dirs, emit, images, in.user_message_id, in.conversation_id);
    turn.model_images = std::move(images);
    turn.model_files = std::move(files);
    return turn;
  }
  store_file_attachments(state, dirs, emit, files, in.user_message_id, in.conversation_id);
  store_image_attachments(state, dirs, emit, images, in.user_message_id, in.conversation_id);
  std::filesystem::path folder;
  try {
    folder = get_attachments_dir(dirs);
  } catch (const std::exception& e) {
    LD_LOG_ERROR("Attachments directory unavailable: {}", e.what());
    return {};
  }
  return load_persisted_turn(state, folder, in.user_message_id);
}

}  // namespace lumadrift::app
