#include "app/src/commands/chat/archive_projection.h"

#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "agent-core/src/snapcompact/build_archive.h"

namespace lumadrift::app::chat {
namespace {

constexpr size_t kCachedArchives = 16;

struct FrameCache {
  std::mutex mutex;
  std::map<std::string, std::vector<agent::snapcompact::PngFrame>> frames;  // by compaction id
};

FrameCache& frame_cache() {
  static auto* cache = new FrameCache;  // immortal: tasks may still read it at exit
  return *cache;
}

}  // namespace

std::optional<agent::snapcompact::SnapcompactArchive> archive_for_projection(const models::Compaction& compaction) {
  if (!compaction.archive_json) return std::nullopt;
  agent::snapcompact::SnapcompactArchive archive;
  try {
    archive = agent::snapcompact::archive_from_json(*compaction.archive_json);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!archive.frames.empty() || archive.source_offset != 0 || archive.source_text.empty()) return archive;

  auto& cache = frame_cache();
  {
    std::lock_guard lock(cache.mutex);
    if (auto it = cache.frames.find(compaction.id); it != cache.frames.end()) {
      archive.frames = it->second;
      return archive;
    }
  }
  if (auto rebuilt = agent::snapcompact::build_archive(archive.source_text, archive.provider)) {
    archive.frames = rebuilt->frames;
    std::lock_guard lock(cache.mutex);
    if (cache.frames.size() >= kCachedArchives) cache.frames.erase(cache.frames.begin());
    cache.frames.emplace(compaction.id, archive.frames);
  }
  return archive;
}

}  // namespace lumadrift::app::chat
