#pragma once
// The image archive of a "snapcompact" compaction: the first and last page of the wrapped older
// transcript as text and up to eight pages between them as PNG frames. Stored as JSON without its
// frames (`persisted_shell`); a reader renders them again from `source_text` and `provider`.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumadrift::agent::snapcompact {

struct PngFrame {
  uint64_t width = 0;
  uint64_t height = 0;
  std::string png_base64;
  bool operator==(const PngFrame&) const = default;
};

struct SnapcompactArchive {
  std::string shape;
  std::string head_text;
  std::string tail_text;
  std::vector<PngFrame> frames;
  uint64_t chars_dropped = 0;
  std::string provider;
  // The whole transcript the archive was built from.
  std::string source_text;
  // Read only from documents stored by earlier versions, which kept in `source_text` only what the
  // archive added to the conversation's previous archive, whose full source was `source_offset`
  // bytes long. Never written: a stored document always carries the whole transcript.
  uint64_t source_offset = 0;
  bool operator==(const SnapcompactArchive&) const = default;
};

// The archive without frames, as stored.
SnapcompactArchive persisted_shell(const SnapcompactArchive& archive);

// An older stored continuation with its full source back: `previous_source` must be the full source
// of the archive it continues (ignored when it continues none). Nothing when it does not fit, so the
// reader treats the archive as unusable instead of rendering a wrong transcript.
std::optional<SnapcompactArchive> with_full_source(SnapcompactArchive shell, std::string_view previous_source);

// Compact JSON of the seven keys in field order (`source_offset` is never written).
std::string archive_to_json(const SnapcompactArchive& archive);

// Throws lumadrift::Error for a malformed document: a repeated key, a missing required key (all
// but provider and source_text), a value of the wrong type, or anything but white space after it.
SnapcompactArchive archive_from_json(std::string_view text);

}  // namespace lumadrift::agent::snapcompact
