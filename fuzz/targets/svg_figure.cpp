// links: ld_agent
// A figure the model wrote, through the whole pipeline the window's figures take. The first byte picks
// the options (streaming, animation stripped) and the theme. What comes out must read back, be safe to
// embed and be settled: prepared again, it comes out the same with nothing more removed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "agent-core/src/svg_figure/prepare_svg_figure.h"
#include "agent-core/src/svg_figure/tree.h"
#include "platform/base/ascii.h"

namespace svg = lumadrift::agent::svg;

namespace {

[[noreturn]] void fail(const char* what, std::string_view output) {
  std::fprintf(stderr, "svg figure: %s\noutput: %.*s\n", what, static_cast<int>(output.size()), output.data());
  std::abort();
}

bool is_space(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '\f'; }

// Lower-cased; with `squeezed`, white space left out as well: browsers skip it inside a URL's scheme,
// so "java\tscript:" counts.
std::string lowered(std::string_view text, bool squeezed = false) {
  std::string out;
  for (const char c : text) {
    if (squeezed && is_space(c)) continue;
    out.push_back(lumadrift::ascii_lower(c));
  }
  return out;
}

// Every url( in `text` points into the figure itself.
bool only_local_urls(const std::string& text) {
  for (size_t at = text.find("url("); at != std::string::npos; at = text.find("url(", at + 4)) {
    size_t i = at + 4;
    while (i < text.size() && (text[i] == '"' || text[i] == '\'' || is_space(text[i]))) ++i;
    if (i >= text.size() || text[i] != '#') return false;
  }
  return true;
}

// What the pipeline promises of every figure it lets out: no script, no handler, no reference that
// leaves the figure.
void check_safe(const svg::Element& element, const std::string& output, bool in_style) {
  const std::string name = lowered(svg::local_name(element.name));
  if (name == "script" || name == "foreignobject" || name == "iframe") fail("a script or foreign element", output);
  for (const auto& [attribute, value] : element.attributes) {
    const std::string key = lowered(svg::local_name(attribute));
    const std::string text = lowered(value);
    const std::string squeezed = lowered(value, true);
    if (key.starts_with("on")) fail("an event handler", output);
    if (squeezed.starts_with("javascript:") || squeezed.starts_with("vbscript:")) fail("a script URL", output);
    if ((key == "href" || key == "src") && !squeezed.empty() && squeezed[0] != '#')
      fail("an outside reference", output);
    if (!only_local_urls(text)) fail("an outside url()", output);
  }
  const bool style = name == "style";
  for (const auto& child : element.children) {
    if (const auto* e = child.element()) check_safe(*e, output, style);
    if (const auto* t = child.text(); t && (in_style || style)) {
      const std::string text = lowered(*t);
      if (!only_local_urls(text) || text.find("@import") != std::string::npos)
        fail("an outside style reference", output);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const svg::SvgPrepareOptions options{.streaming = (data[0] & 1) != 0, .strip_animation = (data[0] & 2) != 0};
  const bool dark = (data[0] & 4) != 0;
  const svg::SvgPalette palette{
      "#111",
      "#666",
      "#ccc",
      "#eee",
      "#2563eb",
      "#16a34a",
      "#d97706",
      "#dc2626",
      (data[0] & 8) != 0 ? std::vector<std::string>{"#123456", "#abcdef"} : std::vector<std::string>{},
      dark};
  const std::string_view source(reinterpret_cast<const char*>(data + 1), size - 1);
  svg::PreparedSvg out;
  try {
    out = svg::prepare_svg_figure(source, palette, options);
  } catch (const svg::SvgFigureError&) {
    return 0;  // refused by name
  }
  try {
    check_safe(svg::parse(out.svg), out.svg, false);
  } catch (const svg::SvgFigureError&) {
    fail("a prepared figure does not read back", out.svg);
  }
  try {
    const svg::PreparedSvg again =
        svg::prepare_svg_figure(out.svg, palette, {.strip_animation = options.strip_animation});
    if (again.svg != out.svg) {
      std::fprintf(stderr, "again: %s\n", again.svg.c_str());
      fail("a prepared figure changes when prepared again", out.svg);
    }
    if (again.removed != 0) fail("a prepared figure still holds something to remove", out.svg);
  } catch (const svg::SvgFigureError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    fail("a prepared figure is refused when prepared again", out.svg);
  }
  return 0;
}
