#pragma once
// The hostile SVG figures of the hostile inputs bench, shared by its core half (hostile_inputs_bench)
// and its page half (hostile_page_inputs, which writes them for bench/hostile_inputs_web.sh).

#include <string>

#include <fmt/format.h>

namespace lumadrift::bench {

// Ten levels of ten nested uses: a billion rectangles in two kilobytes.
inline std::string svg_nested_uses() {
  std::string svg = "<svg viewBox='0 0 10 10'><defs><g id='l0'><rect width='1' height='1'/></g>";
  for (int level = 1; level < 10; ++level) {
    svg += fmt::format("<g id='l{}'>", level);
    for (int i = 0; i < 10; ++i) svg += fmt::format("<use href='#l{}'/>", level - 1);
    svg += "</g>";
  }
  return svg + "</defs><use href='#l9'/></svg>";
}

// Eight levels of ten markers, each drawing the level below: a hundred million shapes in 3 KB.
inline std::string svg_nested_markers() {
  std::string svg = "<svg viewBox='0 0 10 10'><defs><marker id='l0'><rect width='1' height='1'/></marker>";
  for (int level = 1; level < 8; ++level) {
    svg += fmt::format("<marker id='l{}'>", level);
    for (int i = 0; i < 10; ++i) svg += fmt::format("<path d='M0 0L1 1' marker-end='url(#l{})'/>", level - 1);
    svg += "</marker>";
  }
  return svg + "</defs><path d='M0 0L1 1' marker-end='url(#l7)'/></svg>";
}

// A turbulence of a billion octaves over the whole figure, in about 300 bytes.
inline std::string svg_turbulence() {
  return "<svg viewBox='0 0 4000 4000' xmlns='http://www.w3.org/2000/svg'><filter id='f'><feTurbulence "
         "baseFrequency='0.9' numOctaves='1000000000'/></filter><rect width='4000' height='4000' "
         "filter='url(#f)'/></svg>";
}

}  // namespace lumadrift::bench
