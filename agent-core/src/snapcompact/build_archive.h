#pragma once
// Building an image archive from the older transcript: a shape (cell size, frame side, font) chosen
// for the provider that will read it and for the script of the text, normalisation and wrapping,
// the first and last page kept as text and at most eight pages between them painted as frames.
// A pure function of its two inputs, so a stored archive can drop its frames and render them again.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent-core/src/snapcompact/archive.h"

namespace lumadrift::agent::snapcompact {

inline constexpr size_t kMaxFrames = 8;

enum class FrameFont { Bitmap, Outline };
enum class BillingFamily { Anthropic, Google, OpenAi, Other };

struct ArchiveShape {
  uint32_t cell_width = 0, cell_height = 0, frame_side = 0;
  FrameFont font = FrameFont::Bitmap;
  bool operator==(const ArchiveShape&) const = default;
};

BillingFamily billing_family(std::string_view provider);
bool cjk_heavy(std::u32string_view text);
ArchiveShape resolve_shape(std::string_view provider, std::u32string_view text);
std::string shape_label(const ArchiveShape& shape);

// Nothing when the wrapped transcript has no more lines than the head and tail pages hold.
std::optional<SnapcompactArchive> build_archive(std::string_view source_text, std::string_view provider);

// Prompt tokens the frames cost (head and tail text not included).
uint64_t archive_token_estimate(const SnapcompactArchive& archive, BillingFamily family);

}  // namespace lumadrift::agent::snapcompact
