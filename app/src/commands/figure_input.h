#pragma once
// The figure command's palette and options as the page sends them. The command reads both with the
// figure pipeline's own readers (agent-core/src/svg_figure), which also take each as a positional
// array; these field tables declare the object forms for the page's contract and must name the
// fields those readers take.

#include <string>
#include <vector>

#include "app/src/models/record.h"

namespace lumadrift::app::commands {

struct SvgPaletteInput {
  std::string fg, muted, border, surface, accent, success, warning, error;
  std::vector<std::string> series;  // may be left out
  bool is_dark = false;
};
const models::RecordSchema& record_schema(const SvgPaletteInput*);

struct SvgPrepareOptionsInput {
  bool streaming = false;
  bool strip_animation = false;
};
const models::RecordSchema& record_schema(const SvgPrepareOptionsInput*);

}  // namespace lumadrift::app::commands
