#pragma once
// What a figure costs to draw. References repeat what they point at: a `use` draws its target
// again, a marker is drawn at the vertices of every shape that names it, and a mask, clip path,
// pattern, gradient or filter is drawn for every element that names it. A few dozen of them
// nested inside each other stand for billions of shapes in a file of a few kilobytes. The count
// here is the number of elements a renderer would draw, each reference counted as the content it
// repeats, plus the figure's text by its length; a reference that leads back into itself counts
// nothing (renderers draw no loop).
//
// Filters cost by the pixels they touch: each primitive passes over the filtered region once or
// more (turbulence once per octave), so their cost is counted in passes over the whole figure,
// scaled down when the region is known to be smaller, for every element drawn with the filter.

#include <cstddef>

#include "agent-core/src/svg_figure/tree.h"

namespace lumadrift::agent::svg {

// A figure drawing more than this many elements is refused: ten times the elements a figure may
// hold, room for markers and symbols reused across a chart.
inline constexpr size_t kMaxDrawnElements = 10 * kMaxElements;
// Text counts one drawn element for this many bytes of it.
inline constexpr size_t kTextBytesPerElement = 16;
// A figure whose filters pass over more than this many figure areas is refused.
inline constexpr double kMaxFilterPasses = 256;

// Parameters that only cost time beyond these bounds are clamped by `bound_filter_primitives`:
// octaves past the eighth add detail finer than a pixel; larger blurs and morphology radii spread
// a shape past any figure.
inline constexpr double kMaxTurbulenceOctaves = 8;
inline constexpr double kMaxBlurDeviation = 1000;
inline constexpr double kMaxMorphologyRadius = 100;

struct FigureCost {
  size_t drawn = 0;          // stops a little past the `stop_after` given
  double filter_passes = 0;  // in areas of the whole figure
};

// `width` and `height` are the figure's viewBox size.
FigureCost figure_cost(const Element& root, double width, double height, size_t stop_after = kMaxDrawnElements);

// The elements drawn for `root` (figure_cost's `drawn`).
size_t drawn_element_count(const Element& root, size_t stop_after = kMaxDrawnElements);

// Clamps the parameters above on every filter primitive of the tree; returns how many it changed.
uint32_t bound_filter_primitives(Element& root);

}  // namespace lumadrift::agent::svg
