#pragma once
// A stored compaction as the model input shows it. A soft record projects its summary; a record with
// an image archive projects the archive's head and tail text and its frames. The stored document
// keeps no frames, so they are painted again from the archive's source text, once per process and
// record (painting takes tens of milliseconds): a cache of at most 16 rendered archives, emptied
// whole when full.
//
// Every record stores its archive's whole source. Records stored by earlier versions may continue the
// conversation's previous archive with only the source text they added (`source_offset`); their full
// source is the previous record's full source followed by that text, so reading one back walks the
// conversation's records from the oldest.
//
// Every function reads the store with blocking calls; none fails: a record whose archive cannot be
// read projects as having no archive.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent-core/src/snapcompact/archive.h"
#include "app/src/agent/chat_message.h"
#include "app/src/db/database.h"
#include "app/src/models/compaction.h"

namespace lumadrift::app::chat {

// The archive of a JSON document, or nothing for any malformed one.
std::optional<agent::snapcompact::SnapcompactArchive> parse_archive(std::string_view json);

// The record's archive as stored but with its full source text back. A continuation whose chain is
// broken falls back to the latest earlier record that rebuilds; nothing when the record has no
// archive or no earlier record rebuilds.
std::optional<agent::snapcompact::SnapcompactArchive> stored_archive(const Database& db,
                                                                     const models::Compaction& compaction);

// The archive to project, with its frames.
std::optional<agent::snapcompact::SnapcompactArchive> archive_for_projection(const Database& db,
                                                                             const models::Compaction& compaction);

// Estimated prompt tokens of the record's projection when the conversation's model is of
// `provider_type`: an archive's frames, head and tail, else the summary.
uint64_t prior_projection_tokens(const Database& db, const models::Compaction& compaction,
                                 std::string_view provider_type);

// What the next archive continues from: the previous archive's full source, else the previous
// record's summary; empty without a previous record.
std::string previous_transcript_source(const Database& db, const std::optional<models::Compaction>& previous);

// The source text of the next archive: the previous text, a blank line, the new transcript.
std::string merged_transcript_source(std::string_view previous_text, std::string_view transcript);

std::vector<ImageData> archive_images(const std::vector<agent::snapcompact::PngFrame>& frames);

}  // namespace lumadrift::app::chat
