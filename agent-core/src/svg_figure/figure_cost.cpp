#include "agent-core/src/svg_figure/figure_cost.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "platform/base/ascii.h"
#include "platform/base/utf8.h"

namespace lumadrift::agent::svg {
namespace {

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Calls `found` with the id of every url(#id) in `text`.
template <typename F>
void for_each_url_reference(std::string_view text, F&& found) {
  // "url(" in any case, found without a lowered copy: most values hold none.
  for (size_t at = text.find('('); at != std::string_view::npos; at = text.find('(', at + 1)) {
    if (at < 3) continue;
    const char u = text[at - 3], r = text[at - 2], l = text[at - 1];
    if ((u | 0x20) != 'u' || (r | 0x20) != 'r' || (l | 0x20) != 'l') continue;
    size_t p = at + 1;
    while (p < text.size() &&
           (text[p] == ' ' || text[p] == '\t' || text[p] == '\n' || text[p] == '"' || text[p] == '\''))
      ++p;
    if (p >= text.size() || text[p] != '#') continue;
    const size_t start = ++p;
    while (p < text.size() && text[p] != ')' && text[p] != '"' && text[p] != '\'' && text[p] != ' ') ++p;
    if (p > start) found(text.substr(start, p - start));
  }
}

// Calls `found(property, id)` for the references of a declaration list "prop:value;prop:value".
template <typename F>
void for_each_declared_reference(std::string_view declarations, F&& found) {
  while (!declarations.empty()) {
    const size_t semi = declarations.find(';');
    const std::string_view one = declarations.substr(0, semi);
    const size_t colon = one.find(':');
    if (colon != std::string_view::npos && one.find('(', colon) != std::string_view::npos) {
      const std::string property = ascii_lower(utf8::trim_white_space(one.substr(0, colon)));
      for_each_url_reference(one.substr(colon + 1), [&](std::string_view id) { found(property, id); });
    }
    if (semi == std::string_view::npos) break;
    declarations.remove_prefix(semi + 1);
  }
}

// The subject of one selector (its last compound), as far as it names the element: a type, classes
// and an id. Attribute selectors and pseudo-classes are left out, so an element that matches the
// selector always matches this (the count may overcount, never undercount).
struct Subject {
  std::string type;  // empty: any
  std::vector<std::string> classes;
  std::string id;
};

Subject subject_of(std::string_view selector) {
  selector = utf8::trim_white_space(selector);
  // The last compound starts after the last combinator outside brackets and parentheses.
  size_t start = 0;
  int depth = 0;
  for (size_t i = 0; i < selector.size(); ++i) {
    const char c = selector[i];
    if (c == '[' || c == '(') ++depth;
    if ((c == ']' || c == ')') && depth > 0) --depth;
    if (depth == 0 && (c == ' ' || c == '>' || c == '+' || c == '~' || c == '\t' || c == '\n')) start = i + 1;
  }
  const std::string_view compound = selector.substr(start);
  Subject s;
  size_t i = 0;
  const auto name_at = [&](size_t from) {
    size_t end = from;
    while (end < compound.size() && is_name_char(compound[end])) ++end;
    return end;
  };
  if (i < compound.size() && is_name_char(compound[i])) {
    const size_t end = name_at(i);
    s.type = std::string(local_name(compound.substr(i, end - i)));
    i = end;
  }
  while (i < compound.size()) {
    const char c = compound[i];
    if (c == '.' || c == '#') {
      const size_t end = name_at(i + 1);
      std::string name(compound.substr(i + 1, end - i - 1));
      if (c == '.') {
        s.classes.push_back(std::move(name));
      } else {
        s.id = std::move(name);
      }
      i = std::max(end, i + 1);
    } else if (c == '[' || c == '(') {
      int d = 0;
      while (i < compound.size()) {
        if (compound[i] == '[' || compound[i] == '(') ++d;
        if ((compound[i] == ']' || compound[i] == ')') && --d == 0) break;
        ++i;
      }
      ++i;
    } else {
      ++i;
    }
  }
  return s;
}

bool has_class(const Element& e, std::string_view wanted) {
  const std::string* classes = e.attribute("class");
  if (!classes) return false;
  std::string_view rest = *classes;
  while (!rest.empty()) {
    const size_t space = rest.find_first_of(" \t\n\r\f");
    if (rest.substr(0, space) == wanted) return true;
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
  }
  return false;
}

bool may_match(const Subject& s, const Element& e) {
  if (!s.type.empty() && s.type != local_name(e.name)) return false;
  if (!s.id.empty()) {
    const std::string* id = e.attribute("id");
    if (!id || *id != s.id) return false;
  }
  for (const std::string& c : s.classes) {
    if (!has_class(e, c)) return false;
  }
  return true;
}

struct SheetReference {
  std::string property;
  std::string id;
};

struct SheetRule {
  std::vector<Subject> subjects;  // empty: applies to every element
  std::vector<SheetReference> references;
};

// Past the block that starts at `open` (a '{'), strings skipped; the end when it is unclosed.
size_t block_end(std::string_view t, size_t open) {
  int depth = 0;
  for (size_t i = open; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '"' || c == '\'') {
      const size_t close = t.find(c, i + 1);
      if (close == std::string_view::npos) return t.size();
      i = close;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}' && --depth == 0) {
      return i + 1;
    }
  }
  return t.size();
}

// The rules of a sanitised sheet that refer to something. Rules inside @media and @supports count
// as if their condition held; keyframes apply to any element.
void collect_rules(std::string_view sheet, std::vector<SheetRule>& rules, int depth = 0) {
  size_t pos = 0;
  while (pos < sheet.size()) {
    const size_t open = sheet.find('{', pos);
    if (open == std::string_view::npos) return;
    const size_t end = block_end(sheet, open);
    const std::string_view prelude = utf8::trim_white_space(sheet.substr(pos, open - pos));
    const std::string_view body = sheet.substr(open + 1, end > open + 1 ? end - open - 2 : 0);
    pos = end;
    if (prelude.starts_with('@')) {
      const std::string lower = ascii_lower(prelude);
      const bool conditional = lower.starts_with("@media") || lower.starts_with("@supports");
      if (conditional && depth < 16) {
        collect_rules(body, rules, depth + 1);
        continue;
      }
      SheetRule any;
      for_each_url_reference(body, [&](std::string_view id) { any.references.push_back({"", std::string(id)}); });
      if (!any.references.empty()) rules.push_back(std::move(any));
      continue;
    }
    SheetRule rule;
    for_each_declared_reference(body, [&](const std::string& property, std::string_view id) {
      rule.references.push_back({property, std::string(id)});
    });
    if (rule.references.empty()) continue;
    std::string_view list = prelude;
    while (true) {
      const size_t comma = list.find(',');
      rule.subjects.push_back(subject_of(list.substr(0, comma)));
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
    rules.push_back(std::move(rule));
  }
}

// How many vertices a shape has at most: every number of its path data or points may end one.
size_t vertex_bound(const Element& e) {
  const std::string_view local = local_name(e.name);
  const std::string* data = local == "path"                               ? e.attribute("d")
                            : (local == "polyline" || local == "polygon") ? e.attribute("points")
                                                                          : nullptr;
  if (!data) return 2;
  // Each number holds at least one run of digits, and runs of different numbers never touch.
  size_t numbers = 0;
  bool in_digits = false;
  for (const char c : *data) {
    const bool digit = c >= '0' && c <= '9';
    if (digit && !in_digits) ++numbers;
    in_digits = digit;
  }
  return numbers + 2;
}

// A length in user units when it is a plain number (or px); nothing for percentages and units.
std::optional<double> plain_length(const Element& e, std::string_view name) {
  const std::string* value = e.attribute(name);
  if (!value) return std::nullopt;
  std::string text(utf8::trim_white_space(*value));
  if (text.ends_with("px")) text.resize(text.size() - 2);
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(v) || v < 0) return std::nullopt;
  return v;
}

double primitive_passes(const Element& primitive) {
  const std::string_view local = local_name(primitive.name);
  if (local == "feTurbulence") {
    const auto octaves = plain_length(primitive, "numOctaves");
    return std::clamp(octaves.value_or(1), 1.0, kMaxTurbulenceOctaves) * 2;
  }
  if (local == "feGaussianBlur") return 3;
  if (local == "feDropShadow") return 6;
  if (local == "feMorphology") {
    const std::string* radius = primitive.attribute("radius");
    double r = 1;
    if (radius) r = std::strtod(radius->c_str(), nullptr);
    if (!std::isfinite(r) || r < 0) r = 1;
    return 2 + std::min(r, kMaxMorphologyRadius) / 2;
  }
  if (local == "feDisplacementMap") return 2;
  if (local.starts_with("fe") && local != "feMergeNode" && !local.starts_with("feFunc")) return 1;
  return 0;
}

class Counter {
 public:
  Counter(size_t stop_after, double width, double height)
      : cap_(stop_after + 1), figure_area_(std::max(width * height, 1.0)) {}

  void index(const Element& element) {
    if (const std::string* id = element.attribute("id"); id && !ids_.count(*id)) ids_.emplace(*id, &element);
    if (local_name(element.name) == "style") {
      std::string sheet;
      for (const Node& child : element.children) {
        if (const std::string* text = child.text()) sheet += *text;
      }
      collect_rules(sheet, rules_);
    }
    for (const Node& child : element.children) {
      if (const Element* e = child.element()) index(*e);
    }
  }

  // Each element is counted once and then remembered, so the recursion is never deeper than the
  // figure's elements (at most kMaxElements) and the work is linear in the references.
  FigureCost count(const Element& element) {
    // Every element is under the root, so one over the cap puts the figure over it: nothing more
    // needs counting.
    if (saturated_) return {cap_, 0};
    if (const auto done = counted_.find(&element); done != counted_.end()) return done->second;
    counted_[&element] = {};  // while counting: a reference back here is a loop and adds nothing
    FigureCost total{1, 0};
    for (const Node& child : element.children) {
      if (const Element* e = child.element()) {
        add(total, count(*e), 1);
      } else if (const std::string* text = child.text()) {
        add(total, {(text->size() + kTextBytesPerElement - 1) / kTextBytesPerElement, 0}, 1);
      }
      if (total.drawn >= cap_) break;
    }
    const std::string_view local = local_name(element.name);
    if (local == "use" || local == "pattern" || local == "linearGradient" || local == "radialGradient" ||
        local == "filter" || local == "textPath") {
      if (const std::string* href = element.attribute("href"); href && href->starts_with('#')) {
        if (const Element* target = find(std::string_view(*href).substr(1))) add(total, count(*target), 1);
      }
    }
    const auto refer = [&](std::string_view property, std::string_view id) {
      const Element* target = find(id);
      if (!target || total.drawn >= cap_) return;
      double times = 1;
      if (property == "marker-mid") times = static_cast<double>(vertex_bound(element));
      if (property == "marker") times = static_cast<double>(vertex_bound(element)) + 2;
      add(total, count(*target), times);
      if (local_name(target->name) == "filter")
        total.filter_passes += filter_passes(*target) * area_fraction(*target, element);
    };
    for (const auto& [name, value] : element.attributes) {
      if (name == "style") {
        for_each_declared_reference(value, refer);
      } else if (name != "href" && value.find('(') != std::string::npos) {
        // Captured by name: the clang that clang-tidy uses (14) cannot capture a structured binding.
        for_each_url_reference(value, [&, &name = name](std::string_view id) { refer(name, id); });
      }
    }
    for (const SheetRule& rule : rules_) {
      // Thousands of rules over thousands of elements are no figure's: past this much judging the
      // figure counts as over the cap, so the count stays linear in the input whatever it holds.
      work_ += 1 + rule.subjects.size() + rule.references.size();
      if (work_ > kMaxSheetWork) {
        total.drawn = cap_;
        break;
      }
      bool applies = rule.subjects.empty();
      for (const Subject& s : rule.subjects) applies = applies || may_match(s, element);
      if (!applies) continue;
      for (const SheetReference& r : rule.references) refer(r.property, r.id);
    }
    if (total.drawn >= cap_) saturated_ = true;
    counted_[&element] = total;
    return total;
  }

 private:
  const Element* find(std::string_view id) const {
    const auto target = ids_.find(id);
    return target == ids_.end() ? nullptr : target->second;
  }

  void add(FigureCost& total, const FigureCost& more, double times) const {
    const double drawn = static_cast<double>(total.drawn) + static_cast<double>(more.drawn) * times;
    total.drawn = drawn >= static_cast<double>(cap_) ? cap_ : static_cast<size_t>(drawn);
    total.filter_passes = std::min(total.filter_passes + more.filter_passes * times, 1e12);
  }

  // The passes of one application of the filter over the whole figure's area; a filter without
  // primitives of its own takes those of the filter it refers to.
  double filter_passes(const Element& filter) {
    if (const auto done = filter_passes_.find(&filter); done != filter_passes_.end()) return done->second;
    filter_passes_[&filter] = 0;
    double passes = 0;
    bool own = false;
    for (const Node& child : filter.children) {
      if (const Element* e = child.element(); e && local_name(e->name).starts_with("fe")) {
        own = true;
        passes += primitive_passes(*e);
      }
    }
    if (!own) {
      if (const std::string* href = filter.attribute("href"); href && href->starts_with('#')) {
        if (const Element* target = find(std::string_view(*href).substr(1));
            target && local_name(target->name) == "filter")
          passes = filter_passes(*target);
      }
    }
    filter_passes_[&filter] = passes;
    return passes;
  }

  // The share of the figure a filter applied to `element` covers, when its region is known:
  // a region in user units, or the default region (the bounding box and a tenth around it) of a
  // basic shape. Anything else may cover the whole figure.
  double area_fraction(const Element& filter, const Element& element) const {
    const std::string* units = filter.attribute("filterUnits");
    double area = figure_area_;
    if (units && utf8::trim_white_space(*units) == "userSpaceOnUse") {
      const auto w = plain_length(filter, "width"), h = plain_length(filter, "height");
      if (w && h) area = *w * *h;
    } else {
      const std::string_view local = local_name(element.name);
      std::optional<double> w, h;
      if (local == "rect") {
        w = plain_length(element, "width");
        h = plain_length(element, "height");
      } else if (local == "circle") {
        w = h = plain_length(element, "r");
        if (w) w = h = *w * 2;
      } else if (local == "ellipse") {
        w = plain_length(element, "rx");
        h = plain_length(element, "ry");
        if (w && h) w = *w * 2, h = *h * 2;
      }
      if (w && h) area = *w * *h * 1.44;
    }
    return std::min(area / figure_area_, 1.0);
  }

  static constexpr size_t kMaxSheetWork = 8'000'000;

  size_t cap_;
  double figure_area_;
  size_t work_ = 0;
  bool saturated_ = false;
  std::unordered_map<std::string_view, const Element*> ids_;
  std::vector<SheetRule> rules_;
  std::unordered_map<const Element*, FigureCost> counted_;
  std::unordered_map<const Element*, double> filter_passes_;
};

// The bound of a clamped attribute, or nothing for attributes left as they are.
std::optional<double> bound_of(std::string_view element, std::string_view attribute) {
  if (element == "feTurbulence" && attribute == "numOctaves") return kMaxTurbulenceOctaves;
  if ((element == "feGaussianBlur" || element == "feDropShadow") && attribute == "stdDeviation")
    return kMaxBlurDeviation;
  if (element == "feMorphology" && attribute == "radius") return kMaxMorphologyRadius;
  return std::nullopt;
}

// `value` with every number beyond the bound replaced by the bound (the separators kept), or
// nothing when all are within it.
std::optional<std::string> clamped(std::string_view value, double bound) {
  const std::string copy(value);
  std::string out;
  bool over = false;
  const char* p = copy.c_str();
  while (*p) {
    char* end = nullptr;
    const double v = std::strtod(p, &end);
    if (end == p) {
      out += *p++;
      continue;
    }
    if (std::abs(v) <= bound) {
      out.append(p, static_cast<size_t>(end - p));
    } else {
      over = true;
      out += fmt::format("{}", v < 0 ? -bound : bound);
    }
    p = end;
  }
  if (!over) return std::nullopt;
  return out;
}

uint32_t bound_in(Element& element, std::string_view parent) {
  uint32_t changed = 0;
  const std::string_view local = local_name(element.name);
  for (auto& [name, value] : element.attributes) {
    if (!local.starts_with("fe")) break;
    if (const auto bound = bound_of(local, name)) {
      if (auto fixed = clamped(value, *bound)) {
        value = std::move(*fixed);
        ++changed;
      }
    }
  }
  // An animation of a clamped parameter stays within the same bound.
  if (local == "animate" || local == "set") {
    const std::string* target = element.attribute("attributeName");
    if (const auto bound = target ? bound_of(parent, utf8::trim_white_space(*target)) : std::nullopt) {
      for (auto& [name, value] : element.attributes) {
        if (name != "from" && name != "to" && name != "by" && name != "values") continue;
        if (auto fixed = clamped(value, *bound)) {
          value = std::move(*fixed);
          ++changed;
        }
      }
    }
  }
  for (Node& child : element.children) {
    if (Element* e = child.element()) changed += bound_in(*e, local);
  }
  return changed;
}

}  // namespace

FigureCost figure_cost(const Element& root, double width, double height, size_t stop_after) {
  Counter counter(stop_after, width, height);
  counter.index(root);
  return counter.count(root);
}

size_t drawn_element_count(const Element& root, size_t stop_after) { return figure_cost(root, 1, 1, stop_after).drawn; }

uint32_t bound_filter_primitives(Element& root) { return bound_in(root, ""); }

}  // namespace lumadrift::agent::svg
