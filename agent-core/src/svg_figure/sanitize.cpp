/*
 * Cuts a parsed figure down, in place, to listed elements and attributes and to values that pass a
 * check. `element()` cleans one element's name, attributes and style sheet and hands its content
 * to `children()`, which decides what stays and calls `element()` on it, so the two recurse down
 * the tree. They share the counters in `SanitizeState`, so one state belongs to one figure, from
 * its root to its last child. `element()` does not judge the name it is given; `children()` does
 * that first, and for the root the caller must. Attribute names are brought to one spelling before
 * they are compared.
 */
#include "agent-core/src/svg_figure/sanitize.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "agent-core/src/svg_figure/css.h"
#include "platform/base/ascii.h"
#include "platform/base/utf8.h"

namespace lumadrift::agent::svg {
namespace {

// Names match by exact case, so `SCRIPT` and `Rect` are both unknown. An element not listed goes
// with everything inside it, so adding a name also lets its content be considered. `a` is missing
// because `children()` unwraps it before looking here. The set is never destroyed, so it stays
// usable while other statics are torn down at exit.
const std::unordered_set<std::string_view>& allowed_elements() {
  static const auto* set = new std::unordered_set<std::string_view>{"svg",
                                                                    "g",
                                                                    "defs",
                                                                    "symbol",
                                                                    "use",
                                                                    "title",
                                                                    "desc",
                                                                    "switch",
                                                                    "path",
                                                                    "rect",
                                                                    "circle",
                                                                    "ellipse",
                                                                    "line",
                                                                    "polyline",
                                                                    "polygon",
                                                                    "text",
                                                                    "tspan",
                                                                    "textPath",
                                                                    "linearGradient",
                                                                    "radialGradient",
                                                                    "stop",
                                                                    "pattern",
                                                                    "clipPath",
                                                                    "mask",
                                                                    "marker",
                                                                    "filter",
                                                                    "feBlend",
                                                                    "feColorMatrix",
                                                                    "feComponentTransfer",
                                                                    "feComposite",
                                                                    "feFlood",
                                                                    "feGaussianBlur",
                                                                    "feMerge",
                                                                    "feMergeNode",
                                                                    "feMorphology",
                                                                    "feOffset",
                                                                    "feDropShadow",
                                                                    "feFuncR",
                                                                    "feFuncG",
                                                                    "feFuncB",
                                                                    "feFuncA",
                                                                    "feTurbulence",
                                                                    "feDisplacementMap",
                                                                    "feTile",
                                                                    "animate",
                                                                    "animateTransform",
                                                                    "animateMotion",
                                                                    "mpath",
                                                                    "set",
                                                                    "style"};
  return *set;
}

// The spelling here is the one written to the output, as SVG names are case-sensitive.
// `xlink:href` has no entry because `attributes()` renames it to `href` first. Being listed is not
// enough to stay: `href` and `style` have checks of their own there and the other values go
// through `is_safe_value`.
constexpr std::string_view kAllowedAttributes[] = {"id",
                                                   "class",
                                                   "style",
                                                   "lang",
                                                   "role",
                                                   "aria-label",
                                                   "aria-labelledby",
                                                   "aria-describedby",
                                                   "aria-hidden",
                                                   "xml:space",
                                                   "xml:lang",
                                                   "alignment-baseline",
                                                   "baseline-shift",
                                                   "clip-path",
                                                   "clip-rule",
                                                   "color",
                                                   "color-interpolation",
                                                   "color-interpolation-filters",
                                                   "direction",
                                                   "display",
                                                   "dominant-baseline",
                                                   "fill",
                                                   "fill-opacity",
                                                   "fill-rule",
                                                   "filter",
                                                   "flood-color",
                                                   "flood-opacity",
                                                   "font-family",
                                                   "font-size",
                                                   "font-size-adjust",
                                                   "font-stretch",
                                                   "font-style",
                                                   "font-variant",
                                                   "font-weight",
                                                   "image-rendering",
                                                   "letter-spacing",
                                                   "lighting-color",
                                                   "marker-end",
                                                   "marker-mid",
                                                   "marker-start",
                                                   "mask",
                                                   "mask-type",
                                                   "opacity",
                                                   "overflow",
                                                   "paint-order",
                                                   "pointer-events",
                                                   "shape-rendering",
                                                   "stop-color",
                                                   "stop-opacity",
                                                   "stroke",
                                                   "stroke-dasharray",
                                                   "stroke-dashoffset",
                                                   "stroke-linecap",
                                                   "stroke-linejoin",
                                                   "stroke-miterlimit",
                                                   "stroke-opacity",
                                                   "stroke-width",
                                                   "text-anchor",
                                                   "text-decoration",
                                                   "text-rendering",
                                                   "transform",
                                                   "transform-origin",
                                                   "unicode-bidi",
                                                   "vector-effect",
                                                   "visibility",
                                                   "word-spacing",
                                                   "writing-mode",
                                                   "x",
                                                   "y",
                                                   "x1",
                                                   "y1",
                                                   "x2",
                                                   "y2",
                                                   "cx",
                                                   "cy",
                                                   "r",
                                                   "rx",
                                                   "ry",
                                                   "fx",
                                                   "fy",
                                                   "fr",
                                                   "width",
                                                   "height",
                                                   "d",
                                                   "points",
                                                   "pathLength",
                                                   "viewBox",
                                                   "preserveAspectRatio",
                                                   "dx",
                                                   "dy",
                                                   "rotate",
                                                   "textLength",
                                                   "lengthAdjust",
                                                   "startOffset",
                                                   "method",
                                                   "spacing",
                                                   "side",
                                                   "gradientUnits",
                                                   "gradientTransform",
                                                   "spreadMethod",
                                                   "offset",
                                                   "patternUnits",
                                                   "patternContentUnits",
                                                   "patternTransform",
                                                   "clipPathUnits",
                                                   "maskUnits",
                                                   "maskContentUnits",
                                                   "markerWidth",
                                                   "markerHeight",
                                                   "markerUnits",
                                                   "refX",
                                                   "refY",
                                                   "orient",
                                                   "filterUnits",
                                                   "primitiveUnits",
                                                   "in",
                                                   "in2",
                                                   "result",
                                                   "stdDeviation",
                                                   "mode",
                                                   "operator",
                                                   "k1",
                                                   "k2",
                                                   "k3",
                                                   "k4",
                                                   "values",
                                                   "type",
                                                   "tableValues",
                                                   "slope",
                                                   "intercept",
                                                   "amplitude",
                                                   "exponent",
                                                   "radius",
                                                   "edgeMode",
                                                   "baseFrequency",
                                                   "numOctaves",
                                                   "seed",
                                                   "stitchTiles",
                                                   "scale",
                                                   "xChannelSelector",
                                                   "yChannelSelector",
                                                   "attributeName",
                                                   "attributeType",
                                                   "begin",
                                                   "dur",
                                                   "end",
                                                   "min",
                                                   "max",
                                                   "restart",
                                                   "repeatCount",
                                                   "repeatDur",
                                                   "from",
                                                   "to",
                                                   "by",
                                                   "keyTimes",
                                                   "keySplines",
                                                   "calcMode",
                                                   "additive",
                                                   "accumulate",
                                                   "keyPoints",
                                                   "path",
                                                   "origin",
                                                   "href"};

// Lower-cased allowed name -> its spelling in the allow-list (viewbox -> viewBox).
const std::unordered_map<std::string, std::string_view>& canonical_names() {
  // The keys are owned because the lower-cased names are new strings; the values view the literals
  // in the table above, which last for the whole run. Initialising a local static is thread-safe,
  // so the first use may come from any thread.
  static const auto* map = [] {
    auto* m = new std::unordered_map<std::string, std::string_view>;
    for (std::string_view name : kAllowedAttributes) m->emplace(ascii_lower(name), name);
    return m;
  }();
  return *map;
}

// Allowed names in the spelling they normalise to: a figure writes almost every attribute so,
// and such a name needs neither a lower-cased copy nor a second lookup.
const std::unordered_set<std::string_view>& canonical_spellings() {
  // Takes the values and not the keys, so the set holds `viewBox` and not `viewbox`.
  static const auto* set = [] {
    auto* s = new std::unordered_set<std::string_view>;
    for (const auto& [lower, name] : canonical_names()) s->insert(name);
    return s;
  }();
  return *set;
}

// Expects a name that was already normalised. The spelling itself has to match: `viewBox` is
// accepted, `viewbox` is not.
bool is_allowed_attribute(std::string_view name) {
  if (canonical_spellings().count(name)) return true;
  auto it = canonical_names().find(ascii_lower(name));
  return it != canonical_names().end() && it->second == name;
}

// `mpath` is not among them: by itself it neither marks the figure as animated nor is stripped,
// but it goes along with an `animateMotion` that holds it.
bool is_animation_element(std::string_view local) {
  return local == "set" || local == "animate" || local == "animateMotion" || local == "animateTransform";
}

// The elements on which a link is kept at all. On any other, such as `text`, `href` is removed
// even when it points inside the figure. The animation elements are here because their `href`
// names the element they animate.
bool is_reference_element(std::string_view local) {
  static const std::unordered_set<std::string_view> set{
      "use",           "mpath",          "filter",         "pattern",          "animate", "textPath",
      "animateMotion", "linearGradient", "radialGradient", "animateTransform", "set"};
  return set.count(local) != 0;
}

// Accepts only `#` followed by at least one ASCII letter, digit or one of `-.:_`, so `#g` passes
// while `#`, `#a b` and `sprite.svg#icon` do not. Ids with other characters are refused too. White
// space around the value is ignored for the decision, but the caller keeps the value as it was
// written.
bool is_fragment_reference(std::string_view value) {
  value = utf8::trim_white_space(value);
  if (value.size() < 2 || value[0] != '#') return false;
  for (char c : value.substr(1)) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// An animation that would retarget a link or install an event handler.
// Every attribute that names the target after normalisation is judged, so a second spelling of
// "attributeName" cannot carry a target past the check.
bool targets_forbidden_attribute(const Element& element) {
  for (const auto& [name, value] : element.attributes) {
    if (normalize_attribute_name(name) != "attributeName") continue;
    // The value is an attribute name itself, so it is normalised the same way: ` HREF ` becomes
    // `href`, and `xlink:href` is caught by its local part.
    const std::string target = normalize_attribute_name(value);
    const std::string_view local = local_name(target);
    // Matching the first two letters covers event handlers without a list of them; no name in the
    // allow-list starts with `on`. A target of `style` passes here, and its `to` or `values` text
    // is judged by `is_safe_value` in `attributes()`.
    if (local == "href" || local.substr(0, 2) == "on") return true;
  }
  return false;
}

// A linear search, run for each attribute against those already kept on the same element.
bool has_attribute(const std::vector<std::pair<std::string, std::string>>& list, std::string_view name) {
  for (const auto& [n, v] : list) {
    if (n == name) return true;
  }
  return false;
}

}  // namespace

// Gives the listed spelling for a known name and the trimmed lower-case form for any other:
// `VIEWBOX` becomes `viewBox`, `ONLOAD` becomes `onload`. Unknown names are returned and not
// refused here; `attributes()` drops them. Normalising a result again does not change it.
std::string normalize_attribute_name(std::string_view name) {
  if (canonical_spellings().count(name)) return std::string(name);
  std::string lower = ascii_lower(utf8::trim_white_space(name));
  auto it = canonical_names().find(lower);
  if (it != canonical_names().end()) return std::string(it->second);
  return lower;
}

// Rebuilds the attribute list in its original order from what passes. Each name is normalised
// first, then looked up, then its value is judged by the rule for that name; a later step relies
// on the earlier ones, so a new rule belongs after the normalisation.
void SanitizeState::attributes(Element& element) {
  const std::string_view local = local_name(element.name);
  auto old = std::move(element.attributes);
  // A moved-from vector is valid but its content is not specified, so it is cleared before being
  // filled again.
  element.attributes.clear();
  for (auto& [raw_name, value] : old) {
    std::string name = normalize_attribute_name(raw_name);
    // From here on both ways of writing a link are one name, so the reference check and the
    // duplicate check below treat them alike.
    if (name == "xlink:href") name = "href";
    // Namespace declarations go without being counted, since kept elements lose their prefix and
    // no longer need them. Counting them would make an ordinary figure with `xmlns:svg` look as if
    // something had been taken out.
    if (name.starts_with("xmlns")) continue;
    if (!is_allowed_attribute(name)) {
      ++removed;
      continue;
    }
    if (name == "href") {
      // Both conditions are needed: the element must be one that may refer, and the target must be
      // an id within the figure.
      if (!is_reference_element(local) || !is_fragment_reference(value)) {
        ++removed;
        continue;
      }
    } else if (name == "style") {
      CssCounts counts;
      // A style is cleaned declaration by declaration, so one refused property does not cost the
      // others. Other values are kept or dropped whole.
      std::string clean = sanitize_declarations(value, strip_animation, counts);
      removed += counts.removed;
      animated = animated || counts.animated;
      // Nothing is left to write, so the attribute goes too. It adds nothing to `removed` itself;
      // what was taken out of it is already in `counts`.
      if (clean.empty()) continue;
      value = std::move(clean);
    } else if (!is_safe_value(value)) {
      ++removed;
      continue;
    }
    if (has_attribute(element.attributes, name)) continue;
    element.attributes.emplace_back(std::move(name), std::move(value));
  }
}

// Cleans one element and everything below it in place. `root` is true for the outermost element
// only; `children()` passes false.
void SanitizeState::element(Element& el, bool root) {
  // Dropping the prefix is right only because `children()` has already refused every prefix other
  // than `svg`; otherwise `h:title` would turn into an SVG `title`.
  if (el.name.find(':') != std::string::npos) el.name = std::string(local_name(el.name));
  attributes(el);
  if (root) {
    // A nested `svg` keeps `x` and `y`, which place it in its parent. On the root they are dropped
    // and not counted.
    std::erase_if(el.attributes, [](const auto& a) { return a.first == "x" || a.first == "y"; });
  }
  if (el.name == "style") {
    std::string sheet;
    // The pieces are joined before cleaning because a construct can run across them: `var(--`,
    // then `<g/>`, then `c1)` has to be read as `var(--c1)`, and a comment may open in one piece
    // and close in the next. Only direct text is taken; elements inside are discarded with their
    // own text and are not counted.
    for (const Node& child : el.children) {
      if (const std::string* text = child.text()) sheet += *text;
    }
    CssCounts counts;
    std::string clean = sanitize_stylesheet(sheet, strip_animation, counts);
    removed += counts.removed;
    animated = animated || counts.animated;
    // The cleaned sheet replaces all content and the element keeps no attributes, so it ends with
    // one text child or none. With an empty sheet the element itself stays. Attributes refused
    // before this point were already counted by `attributes()`.
    el.attributes.clear();
    el.children.clear();
    if (!clean.empty()) el.children.push_back(Node{std::move(clean)});
    // What is left is at most the text just written, so there is nothing for `children()` to
    // visit.
    return;
  }
  el.children = children(std::move(el.children));
}

// Filters a list of siblings and keeps their order. A refused element goes with its whole subtree
// and counts once, however much it held; nothing inside it is visited, so its content does not
// touch the counters either.
std::vector<Node> SanitizeState::children(std::vector<Node> nodes) {
  std::vector<Node> out;
  out.reserve(nodes.size());
  for (Node& node : nodes) {
    Element* el = node.element();
    if (!el) {
      // Text passes unchanged here. The text of a `style` element does not come this way, since
      // `element()` handles it without calling this method.
      out.push_back(std::move(node));
      continue;
    }
    const size_t colon = el->name.find(':');
    // The prefix is compared as text: `svg:rect` goes on as `rect`, while `h:script` is dropped at
    // once. `SVG:rect` is dropped too, as case counts.
    if (colon != std::string::npos && std::string_view(el->name).substr(0, colon) != "svg") {
      ++removed;
      continue;
    }
    const std::string_view local = local_name(el->name);
    // A link is replaced by its cleaned content at the same place, so a label inside it is still
    // drawn. Its attributes vanish with it and need no check. The link counts as one removal, on
    // top of those found inside.
    if (local == "a") {
      ++removed;
      for (Node& child : children(std::move(el->children))) out.push_back(std::move(child));
      continue;
    }
    if (!allowed_elements().count(local)) {
      ++removed;
      continue;
    }
    if (is_animation_element(local)) {
      // Set before the two checks below, so a figure reports that it had animation even when this
      // one is stripped or refused. Stripping is the caller's choice and does not count as a
      // removal.
      animated = true;
      if (strip_animation) continue;
      // Runs before `element()` cleans the attributes, while every spelling of the target is still
      // present. The whole animation goes, since without its target it would have nothing to do.
      if (targets_forbidden_attribute(*el)) {
        ++removed;
        continue;
      }
    }
    // Taken now because `local` views the element's name, which `element()` replaces when it has a
    // prefix; reading `local` after that call could read freed memory.
    const bool is_use = local == "use";
    // The counter belongs to the state, so the limit holds for the whole figure and the first ones
    // in document order are kept. A `use` counts here even if it is dropped below for lack of a
    // target.
    if (is_use && ++uses > kMaxUseElements) {
      ++removed;
      continue;
    }
    element(*el, false);
    // Can only be asked after cleaning, when a refused link is gone and `xlink:href` has become
    // `href`. A `use` with an outside link thus counts twice, once for the link and once for the
    // element; one written without a link counts once.
    if (is_use && !el->attribute("href")) {
      ++removed;
      continue;
    }
    out.push_back(std::move(node));
  }
  return out;
}

}  // namespace lumadrift::agent::svg
