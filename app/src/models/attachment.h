#pragma once
// What a message carries besides its text: stored files, fetched pages and web searches.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/src/models/record.h"

namespace lumadrift::app::models {

// One stored file, shared by every message that links it.
struct FileAttachment {
  std::string id;
  std::string file_name;
  int64_t file_size = 0;
  std::string mime_type;
  std::string storage_path;
  std::string content_hash;
  std::string created_at;
};
const RecordSchema& record_schema(const FileAttachment*);

// An attachment as the user interface sees it: written as {"type":"file", ...FileAttachment}.
using UserAttachment = std::variant<FileAttachment>;
std::span<const std::string_view> variant_tags(const UserAttachment*);
inline std::string_view variant_name(const UserAttachment*) { return "UserAttachment"; }

// Per stored file: the outcome of fetching a conversation's missing attachment blobs.
struct BlobFetchStatus {
  std::string content_hash;
  std::string status;  // "cached", "fetched", "gone" or "skipped"
  bool operator==(const BlobFetchStatus&) const = default;
};
const RecordSchema& record_schema(const BlobFetchStatus*);

// One fetched web page or document, its processed content stored as a file.
struct FetchResult {
  std::string id;
  std::string source_type;
  std::optional<std::string> source_id;
  std::string url;
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::string storage_path;
  std::string content_type;
  std::optional<std::string> original_mime;
  std::string status;
  std::optional<std::string> error;
  std::optional<std::string> keywords;
  std::optional<std::string> headings;
  std::optional<int64_t> original_size;
  std::optional<int64_t> processed_size;
  std::optional<std::string> favicon_url;
  std::optional<std::string> content_hash;
  std::string created_at;
  std::string updated_at;
};
const RecordSchema& record_schema(const FetchResult*);

// One web search run for a message; its hits are kept apart (items_json of the row).
struct SearchResult {
  std::string id;
  std::string message_id;
  std::string query;
  std::string engine;
  std::optional<int64_t> total_results;
  int32_t display_order = 0;
  std::string searched_at;
  std::string created_at;
};
const RecordSchema& record_schema(const SearchResult*);

// One search hit; read from the stored "items_json" array.
struct SearchResultItem {
  std::string title;
  std::string url;
  std::string snippet;
};
const RecordSchema& record_schema(const SearchResultItem*);

// A context of a message: {"type":"fetch_result", ...} or {"type":"search_result", ...}.
using ContextEnrichment = std::variant<FetchResult, SearchResult>;
std::span<const std::string_view> variant_tags(const ContextEnrichment*);
inline std::string_view variant_name(const ContextEnrichment*) { return "ContextEnrichment"; }

// Store inputs (never serialised).
struct CreateFileAttachmentRequest {
  std::string file_name;
  int64_t file_size = 0;
  std::string mime_type;
  std::string storage_path;
  std::string content_hash;
};

struct CreateSearchResultRequest {
  std::string message_id;
  std::string query;
  std::string engine;
  std::optional<int64_t> total_results;
  int32_t display_order = 0;
  std::string searched_at;
};

}  // namespace lumadrift::app::models

namespace lumadrift::records {

template <>
struct Codec<app::models::UserAttachment> {
  static void write(const app::models::UserAttachment& v, JsonWriter& w) {
    write_tagged(w, variant_tags(&v)[0], std::get<app::models::FileAttachment>(v));
  }
};

template <>
struct Codec<app::models::ContextEnrichment> {
  static void write(const app::models::ContextEnrichment& v, JsonWriter& w) {
    std::visit([&](const auto& context) { write_tagged(w, variant_tags(&v)[v.index()], context); }, v);
  }
};

}  // namespace lumadrift::records
