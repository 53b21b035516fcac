/*
 * Turns a palette into named colours, puts them in place of the var() references in a figure's
 * tree, and gives the root its final size and defaults. A Tokens object is built first and only
 * read afterwards: by resolve_tokens, which walks the whole tree, and by finish_root, which
 * touches the root alone. An unknown token name gets a substitute, while an unusable size ends in
 * an SvgFigureError of kind Parse. The compiled pattern is shared by all threads, the match block
 * is not.
 */
#include "agent-core/src/svg_figure/theme.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <charconv>
#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

#include "agent-core/src/svg_figure/color.h"
#include "agent-core/src/svg_figure/svg_figure_error.h"
#include "platform/base/utf8.h"

namespace lumadrift::agent::svg {
namespace {

constexpr double kMinAccentChroma = 0.04;
// Group 1 is the name without its dashes, group 2 the fallback. The fallback may hold one level of
// parentheses, as in var(--x, rgb(1, 2, 3)).
constexpr const char* kVarReference = R"(var\(\s*--([\w-]+)\s*(?:,\s*((?:[^()]|\([^()]*\))*))?\))";

// Compiled once, read-only afterwards; pcre2 code is safe to share between threads.
// Model text may hold invalid UTF-8: the pattern is compiled to match around it instead of failing.
const pcre2_code* var_reference() {
  static const pcre2_code* code = [] {
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* c = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kVarReference), PCRE2_ZERO_TERMINATED,
                                  PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
    if (!c) throw std::logic_error("var() pattern compiles");
    // Machine code for the matcher where the platform has it; the interpreter otherwise.
    pcre2_jit_compile(c, PCRE2_JIT_COMPLETE);
    return c;
  }();
  return code;
}

// One match block per thread, reused by every resolve on it.
pcre2_match_data* match_data() {
  // Sized from the pattern, so it has room for every group, and freed when its thread ends. Each
  // match overwrites the last one's offsets, so they must be used before the next match on the
  // same thread.
  struct Owned {
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(var_reference(), nullptr);
    ~Owned() { pcre2_match_data_free(data); }
  };
  thread_local Owned owned;
  return owned.data;
}

// The fewest digits that read back as the same double: 0.1 stays "0.1".
std::string shortest(double v) { return fmt::format("{}", v); }

// Locale-independent decimal syntax (the shell may set a locale whose decimal point is a comma).
std::optional<double> parse_double(std::string_view text) {
  // from_chars takes a leading minus but no plus, so one plus is removed here. Without the second
  // check "+-5" would then read as -5.
  if (!text.empty() && text[0] == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must be a number: "12abc" stops at the "a" and is refused.
  if (end != text.data() + text.size()) return std::nullopt;
  // from_chars leaves v untouched here, so returning it would give 0. As a width, "1e999" becomes
  // infinity, which finish_root refuses.
  if (ec == std::errc::result_out_of_range) return text[0] == '-' ? -HUGE_VAL : HUGE_VAL;
  if (ec != std::errc()) return std::nullopt;
  return v;
}

// Accepts a plain number or one in px, so "12 px" gives 12; a missing value or another unit such
// as "50%" gives nothing.
std::optional<double> parse_length(const std::string* value) {
  if (!value) return std::nullopt;
  std::string_view v = utf8::trim_white_space(*value);
  if (v.ends_with("px")) v.remove_suffix(2);
  return parse_double(utf8::trim_white_space(v));
}

}  // namespace

Tokens::Tokens(const SvgPalette& p) : fg_(p.fg) {
  map_["fg"] = p.fg;
  map_["muted"] = p.muted;
  map_["border"] = p.border;
  map_["surface"] = p.surface;
  map_["success"] = p.success;
  map_["warning"] = p.warning;
  map_["error"] = p.error;
  std::array<std::string, 6> series;
  // The palette's series counts only as a whole: exactly six entries, each a readable hex colour.
  // One bad entry discards all six and the series is derived from the accent.
  bool given = p.series.size() == 6;
  for (const auto& s : p.series) given = given && parse_hex(s).has_value();
  if (given) {
    for (size_t i = 0; i < 6; ++i) series[i] = std::string(utf8::trim_white_space(p.series[i]));
  } else {
    series = series_colors(p.accent, p.is_dark);
  }
  const auto accent = parse_hex(p.accent);
  // An accent that is unreadable or nearly grey is replaced by the first series colour, so
  // "accent" and "c1" are then the same.
  map_["accent"] = accent && rgb_to_oklch(*accent).c >= kMinAccentChroma ? p.accent : series[0];
  for (size_t i = 0; i < 6; ++i) map_[fmt::format("c{}", i + 1)] = series[i];
}

const std::string* Tokens::find(std::string_view name) const {
  auto it = map_.find(name);
  return it == map_.end() ? nullptr : &it->second;
}

// Copies the text with each reference replaced by the token's value, else by its own fallback,
// else by the foreground colour. With no token "nope", "var(--nope, red )" becomes "red" and
// "var(--nope)" the foreground.
std::string Tokens::resolve(std::string_view text) const {
  if (text.find("var(") == std::string_view::npos) return std::string(text);
  const pcre2_code* code = var_reference();
  pcre2_match_data* md = match_data();
  std::string out;
  out.reserve(text.size());
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  size_t pos = 0;
  while (pos <= text.size()) {
    const int rc = pcre2_match(code, subject, text.size(), pos, 0, md, nullptr);
    // No match and a matcher error both end the loop; the rest of the text is then copied
    // unchanged.
    if (rc < 0) break;
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    out.append(text.substr(pos, ov[0] - pos));
    const std::string_view name = text.substr(ov[2], ov[3] - ov[2]);
    std::string_view fallback;
    // rc is one more than the highest group that took part, so it is 2 for "var(--c1)" and the
    // fallback offsets are read only from 3 up.
    if (rc > 2 && ov[4] != PCRE2_UNSET) fallback = utf8::trim_white_space(text.substr(ov[4], ov[5] - ov[4]));
    if (const std::string* value = find(name)) {
      out += *value;
    } else if (!fallback.empty()) {
      out += fallback;
    } else {
      out += fg_;
    }
    pos = ov[1] > ov[0] ? ov[1] : ov[1] + 1;  // the pattern never matches empty text
  }
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

namespace {

// The sanitiser reads a style element as all its text joined, whatever markup lies between the
// pieces, so a reference split by an element ("var(--" <g/> "c1)") is whole by then. Its text is
// resolved the same way, as one text node; markup inside it is never drawn.
void resolve_style_text(Element& style, const Tokens& tokens) {
  std::string sheet;
  for (const Node& child : style.children) {
    if (const std::string* text = child.text()) sheet += *text;
  }
  if (sheet.find("var(") == std::string::npos) return;
  std::vector<Node> children;
  if (std::string resolved = tokens.resolve(sheet); !resolved.empty()) children.push_back(Node{std::move(resolved)});
  // Only elements are carried over, behind the joined text; the old text nodes are already part of
  // it and would otherwise appear twice.
  for (Node& child : style.children) {
    if (child.element()) children.push_back(std::move(child));
  }
  style.children = std::move(children);
}

}  // namespace

void resolve_tokens(Element& element, const Tokens& tokens) {
  for (auto& [name, value] : element.attributes) {
    if (value.find("var(") != std::string::npos) value = tokens.resolve(value);
  }
  if (local_name(element.name) == "style") {
    resolve_style_text(element, tokens);
    return;
  }
  for (Node& child : element.children) {
    if (Element* el = child.element()) resolve_tokens(*el, tokens);
  }
}

// Splits at any run of commas and white space, so "0,0 100 , 50" gives four numbers. One
// unreadable piece voids the list, but empty text gives an empty list, so callers must check the
// size.
std::optional<std::vector<double>> parse_view_box(std::string_view text) {
  std::vector<double> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t n = utf8::white_space_at(text, pos);
    if (n || text[pos] == ',') {
      // White space may be several bytes long, a comma is one.
      pos += n ? n : 1;
      continue;
    }
    const size_t start = pos;
    while (pos < text.size() && text[pos] != ',' && utf8::white_space_at(text, pos) == 0) ++pos;
    auto v = parse_double(text.substr(start, pos - start));
    if (!v) return std::nullopt;
    out.push_back(*v);
  }
  return out;
}

// Width and height leave the root in every case, but their values serve only when there is no
// viewBox: "62.5px" by "40.5" then yields the viewBox "0 0 62.5 40.5".
FinishedRoot finish_root(Element& root, const Tokens& tokens) {
  root.name = "svg";
  std::optional<std::string> width, height;
  std::erase_if(root.attributes, [&](auto& a) {
    if (a.first == "width") return width = std::move(a.second), true;
    if (a.first == "height") return height = std::move(a.second), true;
    return false;
  });
  FinishedRoot size;
  if (const std::string* view_box = root.attribute("viewBox")) {
    auto numbers = parse_view_box(*view_box);
    if (!numbers || numbers->size() != 4) throw SvgFigureError(SvgFigureErrorKind::Parse, "invalid viewBox");
    size = {(*numbers)[2], (*numbers)[3]};
  } else {
    auto w = parse_length(width ? &*width : nullptr), h = parse_length(height ? &*height : nullptr);
    if (!w || !h) throw SvgFigureError(SvgFigureErrorKind::Parse, "missing viewBox");
    size = {*w, *h};
    root.set_attribute("viewBox", fmt::format("0 0 {} {}", shortest(*w), shortest(*h)));
  }
  for (double v : {size.width, size.height}) {
    // isfinite is needed for NaN, which is neither below 1 nor above 10000. Both limits themselves
    // are allowed.
    if (!std::isfinite(v) || v < 1 || v > 10000)
      throw SvgFigureError(SvgFigureErrorKind::Parse, "viewBox size out of range");
  }
  // Shapes painted with currentColor take this value, so they follow the palette unless the figure
  // sets its own colour.
  if (!root.attribute("color")) root.set_attribute("color", tokens.fg());
  if (!root.attribute("font-family")) root.set_attribute("font-family", std::string(kDefaultFontStack));
  // Added without looking for an existing one, so the root must arrive without xmlns; XML forbids
  // the same attribute twice.
  root.attributes.insert(root.attributes.begin(), {"xmlns", "http://www.w3.org/2000/svg"});
  return size;
}

}  // namespace lumadrift::agent::svg
