#include "agent-core/src/svg_figure/use_expansion.h"

#include <string_view>
#include <unordered_map>

namespace lumadrift::agent::svg {
namespace {

class Counter {
 public:
  explicit Counter(size_t stop_after) : cap_(stop_after + 1) {}

  void index(const Element& element) {
    if (const std::string* id = element.attribute("id"); id && !ids_.count(*id)) ids_.emplace(*id, &element);
    for (const Node& child : element.children) {
      if (const Element* e = child.element()) index(*e);
    }
  }

  // Each element is counted once and then remembered, so the recursion is never deeper than the
  // figure's elements (at most kMaxElements).
  size_t count(const Element& element) {
    if (const auto done = counted_.find(&element); done != counted_.end()) return done->second;
    counted_[&element] = 0;  // while counting: a reference back here is a loop and adds nothing
    size_t total = 1;
    for (const Node& child : element.children) {
      if (const Element* e = child.element()) total = add(total, count(*e));
    }
    if (local_name(element.name) == "use") {
      if (const std::string* href = element.attribute("href"); href && href->starts_with('#')) {
        if (const auto target = ids_.find(std::string_view(*href).substr(1)); target != ids_.end()) {
          total = add(total, count(*target->second));
        }
      }
    }
    counted_[&element] = total;
    return total;
  }

 private:
  size_t add(size_t a, size_t b) const { return a + b > cap_ ? cap_ : a + b; }

  size_t cap_;
  std::unordered_map<std::string_view, const Element*> ids_;
  std::unordered_map<const Element*, size_t> counted_;
};

}  // namespace

size_t drawn_element_count(const Element& root, size_t stop_after) {
  Counter counter(stop_after);
  counter.index(root);
  return counter.count(root);
}

}  // namespace lumadrift::agent::svg
