#pragma once
// Whether a table is written as a Markdown grid.

#include <algorithm>
#include <cstddef>

namespace lumadrift::agent {

// A grid pads every row to the widest one, which is fine until the padding dwarfs the cells
// themselves: one very wide row above many short ones (as a hostile page or document can hold)
// would need a grid of terabytes. Up to a million cells any shape is drawn; beyond, only a grid
// at most four times the cells it holds.
constexpr bool fits_a_grid(size_t rows, size_t columns, size_t cells) {
  constexpr size_t kAlwaysDrawn = size_t{1} << 20;
  return rows * columns <= std::max(kAlwaysDrawn, 4 * cells);
}

}  // namespace lumadrift::agent
