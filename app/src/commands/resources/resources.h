#pragma once
// What the front end reads through the core: stored attachments and fetched pages, local files the
// user picked, the text of documents, one level of a folder for the composer and the files below a
// folder for mentions. Failures throw Error with the text the front end shows.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/src/storage/storage.h"

namespace lumadrift::app::resources {

// ---- documents ----
// The text of an Office document by its file name's extension (never by its content).
std::string extract_office_text_bytes(std::string_view bytes, std::string_view file_name);
std::string extract_office_text_from_base64(std::string_view base64, std::string_view file_name);
std::string extract_office_text_from_storage(const AppDirs& dirs, std::string_view storage_path);
std::string extract_pdf_text_from_base64(std::string_view base64);
std::string extract_pdf_text_from_path(const std::filesystem::path& path);

// ---- stored files ----
std::string read_image_base64(const AppDirs& dirs, std::string_view storage_path);
// A stored PDF is answered with its text; anything else as UTF-8 text.
std::string read_file_content(const AppDirs& dirs, std::string_view storage_path);
std::string read_fetch_content(const AppDirs& dirs, std::string_view storage_path);

// ---- local files ----
std::string read_file_as_base64(const std::filesystem::path& path);
std::string read_text_file_from_path(const std::filesystem::path& path);
uint64_t get_path_file_size(const std::filesystem::path& path);

// ---- the composer ----
struct ListingEntry {
  bool is_dir = false;
  std::string name;
  uint64_t size = 0;
};
inline constexpr size_t kMaxListingLines = 500;
inline constexpr size_t kMaxListingBytes = 51'200;
// The most a command that reads a local path whole takes in.
inline constexpr size_t kMaxLocalFileBytes = 64ull * 1024 * 1024;
inline constexpr size_t kMaxMentionFiles = 20'000;

std::string render_folder_listing(std::string_view path, const std::vector<ListingEntry>& entries);
std::string list_folder_for_attachment(const std::string& path);
std::vector<std::string> mention_candidates(const std::string& root);

}  // namespace lumadrift::app::resources
