#pragma once
// The figure sanitiser: one walk over the parsed tree that keeps only allow-listed elements and
// attributes, lets references point only at fragments inside the figure, cleans style text,
// removes animation on request, caps `use` elements and counts what it removed. Nothing is
// refused as a whole; every unwanted item goes and the rest stays.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "agent-core/src/svg_figure/tree.h"

namespace lumadrift::agent::svg {

inline constexpr size_t kMaxUseElements = 500;

struct SanitizeState {
  uint32_t removed = 0;
  bool animated = false;  // animation was met, kept or stripped
  size_t uses = 0;
  bool strip_animation = false;

  // Sanitises the element's name, attributes and content in place. `root` only for the figure's
  // root, which also loses "x" and "y".
  void element(Element& element, bool root);
  // The sanitised list: elements may go, and an `a` element is replaced by its own children.
  std::vector<Node> children(std::vector<Node> nodes);

 private:
  void attributes(Element& element);
};

// Attribute names are matched after this: surrounding white space trimmed and, for the names SVG
// treats case-insensitively (event handlers, "xlink:href"), ASCII lower case. Animation targets
// are read the same way, so " HREF" cannot pass where "href" would not.
std::string normalize_attribute_name(std::string_view name);

}  // namespace lumadrift::agent::svg
