#include "app/src/turn/archive_projection.h"

#include <exception>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "agent-core/src/context/pruning.h"
#include "agent-core/src/snapcompact/build_archive.h"
#include "app/src/db/compactions.h"
#include "platform/base/error.h"
#include "platform/log/logger.h"

namespace lumadrift::app::chat {
namespace {

namespace snap = agent::snapcompact;

constexpr size_t kCachedArchives = 16;

struct RenderCache {
  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<const snap::SnapcompactArchive>> archives;  // by compaction id
};

RenderCache& render_cache() {
  static auto* cache = new RenderCache;  // immortal: detached tasks may still read it at exit
  return *cache;
}

}  // namespace

std::optional<snap::SnapcompactArchive> parse_archive(std::string_view json) {
  try {
    return snap::archive_from_json(json);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// A record's archive with its full source. An older stored continuation rebuilds on the latest earlier record whose
// full source is exactly as long as its offset: that is the record it was built on, also when sync
// has merged in another device's record between the two. When none is, the chain is broken (a
// record unreadable or deleted) and the continuation falls back to the latest earlier full source
// followed by what it adds, so that the older transcript stays in view; a record that does not parse
// falls back to the latest earlier archive. Nothing only when no earlier record rebuilds at all.
std::optional<snap::SnapcompactArchive> stored_archive(const Database& db, const models::Compaction& compaction) {
  if (!compaction.archive_json) return std::nullopt;
  auto archive = parse_archive(*compaction.archive_json);
  if (archive && archive->source_offset == 0) return archive;

  std::vector<models::Compaction> records;
  try {
    records = db::list_active_compactions(db, compaction.conversation_id);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  std::vector<snap::SnapcompactArchive> earlier;  // the records before the target that rebuilt, oldest first
  const auto on_earlier = [&](snap::SnapcompactArchive own) -> std::optional<snap::SnapcompactArchive> {
    if (own.source_offset == 0) return own;
    for (auto it = earlier.rbegin(); it != earlier.rend(); ++it) {
      if (it->source_text.size() != own.source_offset) continue;
      return snap::with_full_source(std::move(own), it->source_text);
    }
    if (earlier.empty()) return std::nullopt;
    own.source_text.insert(0, earlier.back().source_text);
    own.source_offset = 0;
    return own;
  };
  for (const auto& record : records) {
    if (record.id == compaction.id) {
      if (archive) return on_earlier(std::move(*archive));
      if (earlier.empty()) return std::nullopt;
      return earlier.back();
    }
    if (!record.archive_json) continue;
    auto own = parse_archive(*record.archive_json);
    if (!own) continue;
    if (auto rebuilt = on_earlier(std::move(*own))) earlier.push_back(std::move(*rebuilt));
  }
  return std::nullopt;
}

std::optional<snap::SnapcompactArchive> archive_for_projection(const Database& db,
                                                               const models::Compaction& compaction) {
  auto archive = stored_archive(db, compaction);
  if (!archive || !archive->frames.empty() || archive->source_text.empty() || archive->provider.empty()) return archive;

  auto& cache = render_cache();
  {
    std::lock_guard lock(cache.mutex);
    if (auto it = cache.archives.find(compaction.id); it != cache.archives.end()) return *it->second;
  }
  // Painted without the lock, so one slow render never holds up another conversation's turn.
  // A record whose frames cannot be drawn again is projected as its text, never as a failed turn.
  std::optional<snap::SnapcompactArchive> rebuilt;
  try {
    rebuilt = snap::build_archive(archive->source_text, archive->provider);
  } catch (const Error& e) {
    LD_LOG_WARN("📦 [compaction] archive {} cannot be drawn ({}); its text is used", compaction.id, e.message());
  }
  if (!rebuilt) return std::nullopt;
  auto shared = std::make_shared<const snap::SnapcompactArchive>(std::move(*rebuilt));
  {
    std::lock_guard lock(cache.mutex);
    if (cache.archives.size() >= kCachedArchives) cache.archives.clear();
    cache.archives.insert_or_assign(compaction.id, shared);
  }
  return *shared;
}

uint64_t prior_projection_tokens(const Database& db, const models::Compaction& compaction,
                                 std::string_view provider_type) {
  if (compaction.method == "snapcompact") {
    if (auto archive = archive_for_projection(db, compaction)) {
      return snap::archive_token_estimate(*archive, snap::billing_family(provider_type)) +
             agent::context::estimate_tokens(archive->head_text) + agent::context::estimate_tokens(archive->tail_text);
    }
  }
  return agent::context::estimate_tokens(compaction.summary);
}

std::string previous_transcript_source(const Database& db, const std::optional<models::Compaction>& previous) {
  if (!previous) return {};
  if (previous->method == "snapcompact") {
    if (auto archive = stored_archive(db, *previous); archive && !archive->source_text.empty())
      return std::move(archive->source_text);
  }
  return previous->summary;
}

std::string merged_transcript_source(std::string_view previous_text, std::string_view transcript) {
  if (previous_text.empty()) return std::string(transcript);
  std::string out;
  out.reserve(previous_text.size() + 2 + transcript.size());
  out.append(previous_text).append("\n\n").append(transcript);
  return out;
}

std::vector<ImageData> archive_images(const std::vector<snap::PngFrame>& frames) {
  std::vector<ImageData> out;
  out.reserve(frames.size());
  for (const auto& frame : frames) out.push_back(ImageData{frame.png_base64, "image/png"});
  return out;
}

}  // namespace lumadrift::app::chat
