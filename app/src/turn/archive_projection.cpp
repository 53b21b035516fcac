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

namespace {

struct Rebuilt {
  snap::SnapcompactArchive archive;  // with its full source
  bool whole = false;                // every link of its chain rebuilt exactly
};

// A record's archive with its full source. A continuation rebuilds on the latest earlier record whose
// full source is exactly as long as its offset: that is the record it was built on, also when sync
// has merged in another device's record between the two. When none is, the chain is broken (a
// record unreadable or deleted) and the continuation falls back to the latest earlier full source
// followed by what it adds, so that the older transcript stays in view; a record that does not parse
// falls back to the latest earlier archive. Nothing only when no earlier record rebuilds at all.
std::optional<Rebuilt> rebuild(const Database& db, const models::Compaction& compaction) {
  if (!compaction.archive_json) return std::nullopt;
  auto archive = parse_archive(*compaction.archive_json);
  if (archive && archive->source_offset == 0) return Rebuilt{std::move(*archive), true};

  std::vector<models::Compaction> records;
  try {
    records = db::list_active_compactions(db, compaction.conversation_id);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  std::vector<Rebuilt> earlier;  // the records before the target that rebuilt, oldest first
  const auto on_earlier = [&](snap::SnapcompactArchive own) -> std::optional<Rebuilt> {
    if (own.source_offset == 0) return Rebuilt{std::move(own), true};
    for (auto it = earlier.rbegin(); it != earlier.rend(); ++it) {
      if (it->archive.source_text.size() != own.source_offset) continue;
      auto full = snap::with_full_source(std::move(own), it->archive.source_text);
      if (!full) return std::nullopt;
      return Rebuilt{std::move(*full), it->whole};
    }
    if (earlier.empty()) return std::nullopt;
    own.source_text.insert(0, earlier.back().archive.source_text);
    own.source_offset = 0;
    return Rebuilt{std::move(own), false};
  };
  for (const auto& record : records) {
    if (record.id == compaction.id) {
      if (archive) return on_earlier(std::move(*archive));
      if (earlier.empty()) return std::nullopt;
      return Rebuilt{earlier.back().archive, false};
    }
    if (!record.archive_json) continue;
    auto own = parse_archive(*record.archive_json);
    if (!own) continue;
    if (auto rebuilt = on_earlier(std::move(*own))) earlier.push_back(std::move(*rebuilt));
  }
  return std::nullopt;
}

}  // namespace

std::optional<snap::SnapcompactArchive> stored_archive(const Database& db, const models::Compaction& compaction) {
  auto rebuilt = rebuild(db, compaction);
  if (!rebuilt) return std::nullopt;
  return std::move(rebuilt->archive);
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

PreviousSource previous_transcript_source(const Database& db, const std::optional<models::Compaction>& previous) {
  if (!previous) return {};
  if (previous->method == "snapcompact") {
    // A previous archive whose chain is broken still lends its text, but the next archive is stored
    // whole rather than continuing it: a continuation of a fallback would break again once the
    // missing record turns up.
    if (auto rebuilt = rebuild(db, *previous); rebuilt && !rebuilt->archive.source_text.empty())
      return {std::move(rebuilt->archive.source_text), rebuilt->whole};
  }
  return {previous->summary, false};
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
