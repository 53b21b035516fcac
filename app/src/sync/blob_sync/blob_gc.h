#pragma once
// Removes blobs from the cloud folder's "blobs" that no live row of this device names any more
// (file rows and live user skills' manifests), once they are at least `min_age_seconds` old.
// Temporaries count for the digest they belong to. Sub-folders are never entered.

#include <cstdint>
#include <filesystem>

#include "app/src/db/database.h"

namespace lumadrift::app::blob_sync {

// The count removed. Throws the query's or the listing's error (a missing "blobs" folder included)
// before anything is removed.
uint64_t gc_orphan_blobs(const Database& db, const std::filesystem::path& cloud_dir, uint64_t min_age_seconds);

// The live digest a blob folder entry belongs to ("<64 hex>.tmp-..." belongs to its digest).
std::string blob_entry_key(std::string_view name);

}  // namespace lumadrift::app::blob_sync
