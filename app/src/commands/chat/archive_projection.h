#pragma once
// The image archive of a stored compaction, as the model input shows it: the stored document keeps
// no frames, so they are painted again from the archive's source text (once per process and
// compaction; painting takes tens of milliseconds).

#include <optional>

#include "agent-core/src/snapcompact/archive.h"
#include "app/src/models/compaction.h"

namespace lumadrift::app::chat {

// The archive of the compaction when it carries an archive document that parses, else none. An
// archive stored as a continuation of an earlier one keeps its head and tail text but no frames.
std::optional<agent::snapcompact::SnapcompactArchive> archive_for_projection(const models::Compaction& compaction);

}  // namespace lumadrift::app::chat
