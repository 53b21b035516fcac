/*
 * Supplies the field tables of the attachment, fetch and search records, and the type tags of the
 * two variants built from them. When a variant is written, its codec takes the tag from here and
 * the fields from the schema of the alternative it holds. Tables and tags are static, so the
 * returned references and spans stay valid after the call.
 */
#include "app/src/models/attachment.h"

namespace lumadrift::app::models {

const RecordSchema& record_schema(const FileAttachment*) {
  using R = FileAttachment;
  static const FieldDef fields[] = {
      field<&R::id>("id"),
      field<&R::file_name>("file_name"),
      field<&R::file_size>("file_size"),
      field<&R::mime_type>("mime_type"),
      field<&R::storage_path>("storage_path"),
      field<&R::content_hash>("content_hash"),
      field<&R::created_at>("created_at"),
  };
  static const RecordSchema schema{"FileAttachment", fields};
  return schema;
}

const RecordSchema& record_schema(const BlobFetchStatus*) {
  using R = BlobFetchStatus;
  static const FieldDef fields[] = {
      field<&R::content_hash>("content_hash"),
      field<&R::status>("status"),
  };
  static const RecordSchema schema{"BlobFetchStatus", fields};
  return schema;
}

// The tag "fetch_result" is not a field of this table; the codec of ContextEnrichment passes it
// separately to write_tagged.
const RecordSchema& record_schema(const FetchResult*) {
  using R = FetchResult;
  static const FieldDef fields[] = {
      field<&R::id>("id"),
      field<&R::source_type>("source_type"),
      field<&R::source_id>("source_id"),
      field<&R::url>("url"),
      field<&R::title>("title"),
      field<&R::description>("description"),
      field<&R::storage_path>("storage_path"),
      field<&R::content_type>("content_type"),
      field<&R::original_mime>("original_mime"),
      field<&R::status>("status"),
      field<&R::error>("error"),
      field<&R::keywords>("keywords"),
      field<&R::headings>("headings"),
      field<&R::original_size>("original_size"),
      field<&R::processed_size>("processed_size"),
      field<&R::favicon_url>("favicon_url"),
      field<&R::content_hash>("content_hash"),
      field<&R::created_at>("created_at"),
      field<&R::updated_at>("updated_at"),
  };
  static const RecordSchema schema{"FetchResult", fields};
  return schema;
}

// The hits of a search have no entry here, because SearchResult has no member for them;
// SearchResultItem describes a single hit.
const RecordSchema& record_schema(const SearchResult*) {
  using R = SearchResult;
  static const FieldDef fields[] = {
      field<&R::id>("id"),
      field<&R::message_id>("message_id"),
      field<&R::query>("query"),
      field<&R::engine>("engine"),
      field<&R::total_results>("total_results"),
      field<&R::display_order>("display_order"),
      field<&R::searched_at>("searched_at"),
      field<&R::created_at>("created_at"),
  };
  static const RecordSchema schema{"SearchResult", fields};
  return schema;
}

const RecordSchema& record_schema(const SearchResultItem*) {
  using R = SearchResultItem;
  static const FieldDef fields[] = {
      field<&R::title>("title"),
      field<&R::url>("url"),
      field<&R::snippet>("snippet"),
  };
  static const RecordSchema schema{"SearchResultItem", fields};
  return schema;
}

// The codec takes element 0 directly, so a second kind of attachment would need a change there as
// well as another tag.
std::span<const std::string_view> variant_tags(const UserAttachment*) {
  static constexpr std::string_view kTags[] = {"file"};
  return kTags;
}

// The codec indexes this list with the variant's index(), so the tags must follow the order of the
// alternatives: a SearchResult has index 1 and is written as "search_result". Swapping two entries
// would still compile but label the records wrongly.
std::span<const std::string_view> variant_tags(const ContextEnrichment*) {
  static constexpr std::string_view kTags[] = {"fetch_result", "search_result"};
  return kTags;
}

}  // namespace lumadrift::app::models
