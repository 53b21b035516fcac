/*
 * Checks how a cut-off SVG text is closed, with a table of inputs and exact results. The rows
 * cover text cut inside each kind of markup, end tags that match nothing or skip over open
 * elements, quotes and declarations containing `>`, and the names that count as an `svg` root.
 */
#include "agent-core/src/svg_figure/repair.h"

#include <gtest/gtest.h>

namespace lumadrift::agent::svg {
namespace {

TEST(ClosePartialSvg, CutsBackToCompleteMarkupAndClosesOpenElements) {
  struct Case {
    const char* input;
    // Empty when no complete `svg` start tag was seen, which differs from an empty string.
    std::optional<std::string> expected;
  };
  // In `<svg><g><rect></g>` the end tag of `g` also takes the open `rect` off the stack, so only
  // `</svg>` is added; the missing `</rect>` is left for the parser to refuse.
  const Case cases[] = {
      {R"~(<svg viewBox="0 0 10 10"><g><circle r="1)~", R"~(<svg viewBox="0 0 10 10"><g></g></svg>)~"},
      {"<svg><text>Hel", "<svg><text>Hel</text></svg>"},
      {"<svg><text>A &am", "<svg><text>A </text></svg>"},
      {"<svg><text>A &amp; B", "<svg><text>A &amp; B</text></svg>"},
      {"<svg><text>& x ; y", "<svg><text>& x ; y</text></svg>"},  // any later ';' keeps the text
      {"<svg><!-- open", "<svg></svg>"},
      {"<svg><style><![CDATA[ a{", "<svg><style></style></svg>"},
      {"<svg><?pi open", "<svg></svg>"},
      {"<svg><g></g><g>", "<svg><g></g><g></g></svg>"},
      {"<svg><g><rect></g>", "<svg><g><rect></g></svg>"},
      {R"~(<svg><text title="a>b">x)~", R"~(<svg><text title="a>b">x</text></svg>)~"},
      {R"~(<svg><rect fill="red)~", "<svg></svg>"},
      {"<svg/>", "<svg/>"},
      {"<svg viewBox='0 0 1 1'></svg>", "<svg viewBox='0 0 1 1'></svg>"},
      {"<svg><g></g ></svg>", "<svg><g></g ></svg>"},
      {"<svg><g></G>", "<svg><g></G></g></svg>"},  // names compare by bytes
      {"<svg></nothing>", "<svg></nothing></svg>"},
      {"<svg><g><g><a></x></g>", "<svg><g><g><a></x></g></g></svg>"},  // a stray end tag, then the inner g
      {"<svg><g></g></g><g>", "<svg><g></g></g><g></g></svg>"},
      {"<!DOCTYPE svg [<!ENTITY a '>'>]><svg>", "<!DOCTYPE svg [<!ENTITY a '>'>]><svg></svg>"},
      {"<x:svg>", "<x:svg></x:svg>"},
      {"<:svg>", "<:svg></:svg>"},
      {"<svg\xC2\xA0id='a'>", "<svg\xC2\xA0id='a'></svg>"},  // Unicode white space ends the name
      {"<svg>x<", "<svg>x</svg>"},
      {"<?xml version='1.0'?><svg", std::nullopt},
      {"<sv", std::nullopt},
      {"", std::nullopt},
      {"no tags", std::nullopt},
      {"<SVG>", std::nullopt},
      {"<svgx>", std::nullopt},
      {"< svg>", std::nullopt},
  };
  // Compares the whole optional, so an unexpected result fails just as a wrong text does.
  for (const auto& c : cases) EXPECT_EQ(close_partial_svg(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace lumadrift::agent::svg
