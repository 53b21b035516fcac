#pragma once
// Theming of a figure: the reader's palette becomes a token table (fg, muted, border, surface,
// accent, success, warning, error, c1..c6), every `var(--token)` reference in attributes and style
// sheets is replaced by its colour, and the root element is finished: no width/height, a usable
// viewBox, the theme's text colour and a system font unless the figure brings its own, and the
// SVG namespace.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent-core/src/svg_figure/tree.h"

namespace lumadrift::agent::svg {

struct SvgPalette {
  std::string fg, muted, border, surface, accent, success, warning, error;
  std::vector<std::string> series;
  bool is_dark = false;
};

inline constexpr std::string_view kDefaultFontStack =
    "-apple-system, BlinkMacSystemFont, 'Segoe UI', system-ui, sans-serif";

class Tokens {
 public:
  explicit Tokens(const SvgPalette& palette);

  // Every reference replaced: a known token by its colour, an unknown one by its non-blank
  // fallback, else by the foreground colour. Replacements are not scanned again.
  std::string resolve(std::string_view text) const;

  const std::string& fg() const { return fg_; }
  const std::string* find(std::string_view name) const;

 private:
  std::string fg_;
  std::map<std::string, std::string, std::less<>> map_;
};

// Attribute values everywhere and the text of style elements; other text stays as written.
void resolve_tokens(Element& element, const Tokens& tokens);

// The viewBox width and height, or the error text ("invalid viewBox", "missing viewBox",
// "viewBox size out of range"); a failed root is left half-finished.
struct FinishedRoot {
  double width = 0, height = 0;
};
FinishedRoot finish_root(Element& root, const Tokens& tokens);  // throws SvgFigureError (Parse)

std::optional<std::vector<double>> parse_view_box(std::string_view text);

}  // namespace lumadrift::agent::svg
