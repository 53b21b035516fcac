/*
 * Turns SVG text into a checked, themed figure and converts the command's arguments and results
 * from and to JSON. One element tree is parsed, changed in place by each step and written out at
 * the end, so the order of the steps matters: tokens are resolved before sanitising, and the cost
 * is taken from the finished tree. A step that refuses the figure throws, so no partial result is
 * returned. The JSON readers check types by hand to give errors that name the field and the
 * argument type.
 */
#include "agent-core/src/svg_figure/prepare_svg_figure.h"

#include <nlohmann/json.hpp>

#include "agent-core/src/svg_figure/figure_cost.h"
#include "agent-core/src/svg_figure/repair.h"
#include "agent-core/src/svg_figure/sanitize.h"
#include "platform/base/error.h"

namespace lumadrift::agent::svg {
namespace {

// Paired by index with `colours` in svg_palette_from_json and with the positions of the array
// form, so all three must keep the same order.
constexpr const char* kPaletteFields[] = {"fg", "muted", "border", "surface", "accent", "success", "warning", "error"};

// Returns a reference into `value`, which must outlive it. Callers check for an object first.
const nlohmann::json& field(const nlohmann::json& value, const char* name, const char* type) {
  auto it = value.find(name);
  if (it == value.end()) throw Error::format("{}: missing field `{}`", type, name);
  return *it;
}

std::string text_of(const nlohmann::json& v, const char* name, const char* type) {
  if (!v.is_string()) throw Error::format("{}: invalid type for field `{}`, expected a string", type, name);
  return v.get<std::string>();
}

bool bool_of(const nlohmann::json& v, const char* name, const char* type) {
  if (!v.is_boolean()) throw Error::format("{}: invalid type for field `{}`, expected a boolean", type, name);
  return v.get<bool>();
}

std::vector<std::string> series_of(const nlohmann::json& v, const char* type) {
  if (!v.is_array()) throw Error::format("{}: invalid type for field `series`, expected a sequence", type);
  std::vector<std::string> out;
  // Every entry reports the name `series`, so the error does not tell which one was wrong.
  for (const auto& item : v) out.push_back(text_of(item, "series", type));
  return out;
}

}  // namespace

PreparedSvg prepare_svg_figure(std::string_view source, const SvgPalette& palette, const SvgPrepareOptions& options) {
  // Checked before the repair, which therefore never works on more than the limit.
  if (source.size() > kMaxSourceBytes) throw SvgFigureError(SvgFigureErrorKind::TooLarge);
  std::string repaired;
  if (options.streaming) {
    auto closed = close_partial_svg(source);
    if (!closed) throw SvgFigureError(SvgFigureErrorKind::Incomplete);
    repaired = std::move(*closed);
    // `source` is only a view, so `repaired` is declared outside this block to keep the text alive
    // for the parser.
    source = repaired;
  }
  Element root = parse(source);
  if (local_name(root.name) != "svg") throw SvgFigureError(SvgFigureErrorKind::NoRoot);

  const Tokens tokens(palette);
  resolve_tokens(root, tokens);
  SanitizeState state;
  state.strip_animation = options.strip_animation;
  state.element(root, true);
  const FinishedRoot size = finish_root(root, tokens);
  // Has to run before the tree is written. The cost check does not replace it: a feGaussianBlur
  // counts three passes whatever its deviation. The returned count is dropped, so clamped values
  // do not show in `removed`.
  bound_filter_primitives(root);
  const FigureCost cost = figure_cost(root, size.width, size.height);
  // For example, 86 paths that each use a filter with one blur and no known region cost 86 * 3 =
  // 258 passes and are refused; 85 cost 255 and pass.
  if (cost.drawn > kMaxDrawnElements || cost.filter_passes > kMaxFilterPasses)
    throw SvgFigureError(SvgFigureErrorKind::TooLarge);

  bool drawable = false;
  // Asked after sanitising, and only of the root's direct children, so a figure that lost all its
  // content ends as Empty.
  for (const Node& child : root.children) drawable = drawable || child.is_drawable();
  if (!drawable) throw SvgFigureError(SvgFigureErrorKind::Empty);

  PreparedSvg out;
  out.svg.reserve(4096);
  write_element(out.svg, root);
  out.width = size.width;
  out.height = size.height;
  out.animated = state.animated;
  out.removed = state.removed;
  return out;
}

SvgPalette svg_palette_from_json(const nlohmann::json& value) {
  constexpr const char* kType = "struct SvgPaletteInput";
  SvgPalette p;
  std::string* colours[] = {&p.fg, &p.muted, &p.border, &p.surface, &p.accent, &p.success, &p.warning, &p.error};
  if (value.is_array()) {
    // The positional form needs all ten values, `series` included, which the object form may omit.
    if (value.size() != 10) throw Error::format("invalid length {}, expected {} with 10 elements", value.size(), kType);
    for (size_t i = 0; i < 8; ++i) *colours[i] = text_of(value[i], kPaletteFields[i], kType);
    p.series = series_of(value[8], kType);
    p.is_dark = bool_of(value[9], "isDark", kType);
    return p;
  }
  if (!value.is_object()) throw Error::format("invalid type: expected {}", kType);
  for (size_t i = 0; i < 8; ++i)
    *colours[i] = text_of(field(value, kPaletteFields[i], kType), kPaletteFields[i], kType);
  // A missing `series` keeps the default, but an explicit null is not an array and throws.
  if (auto it = value.find("series"); it != value.end()) p.series = series_of(*it, kType);
  p.is_dark = bool_of(field(value, "isDark", kType), "isDark", kType);
  return p;
}

SvgPrepareOptions svg_prepare_options_from_json(const nlohmann::json& value) {
  constexpr const char* kType = "struct SvgPrepareOptionsInput";
  SvgPrepareOptions o;
  if (value.is_array()) {
    // A shorter array leaves the remaining options at their defaults.
    if (value.size() > 2) throw Error::format("invalid length {}, expected {} with 2 elements", value.size(), kType);
    if (value.size() > 0) o.streaming = bool_of(value[0], "streaming", kType);
    if (value.size() > 1) o.strip_animation = bool_of(value[1], "stripAnimation", kType);
    return o;
  }
  if (!value.is_object()) throw Error::format("invalid type: expected {}", kType);
  if (auto it = value.find("streaming"); it != value.end()) o.streaming = bool_of(*it, "streaming", kType);
  if (auto it = value.find("stripAnimation"); it != value.end())
    o.strip_animation = bool_of(*it, "stripAnimation", kType);
  return o;
}

nlohmann::ordered_json prepared_svg_to_json(const PreparedSvg& p) {
  nlohmann::ordered_json j;
  j["svg"] = p.svg;
  j["width"] = p.width;
  j["height"] = p.height;
  j["animated"] = p.animated;
  j["removed"] = p.removed;
  return j;
}

// Takes only the pipeline's errors; the JSON readers above throw Error, which does not fit here.
nlohmann::ordered_json svg_figure_error_to_json(const SvgFigureError& error) {
  nlohmann::ordered_json j;
  j["kind"] = error.kind_key();
  j["message"] = error.message();
  return j;
}

}  // namespace lumadrift::agent::svg
