#pragma once
// What a figure costs to draw: `use` elements repeat the content they point at, so a few dozen of
// them nested inside each other stand for billions of shapes in a file of a few kilobytes. The
// count here is the number of elements a renderer would draw, each `use` counted as the content it
// repeats; a reference that leads back into itself counts nothing (renderers draw no loop).

#include <cstddef>

#include "agent-core/src/svg_figure/tree.h"

namespace lumadrift::agent::svg {

// A figure drawing more than this many elements is refused: ten times the elements a figure may
// hold, room for markers and symbols reused across a chart.
inline constexpr size_t kMaxDrawnElements = 10 * kMaxElements;

// The elements drawn for `root`, counting stops a little past `stop_after`.
size_t drawn_element_count(const Element& root, size_t stop_after = kMaxDrawnElements);

}  // namespace lumadrift::agent::svg
