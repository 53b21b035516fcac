/*
 * Assembles the prompt text from fixed fragments chosen by four switches. Some rules exist in two
 * wordings, so that no rule offers a block whose switch is off. The one-line rules come first,
 * then the longer SVG section and the OpenUI section, each only when its switch is on. The order
 * in which the function adds the rules is part of their meaning, because the model is told to stop
 * at the first one that matches. The constants are views of string literals, so they stay valid
 * for the whole run.
 */
#include "agent-core/src/visual_output/visual_output_prompt.h"

#include <string_view>
#include <vector>

namespace lumadrift::agent {
namespace {

// This sentence gives the order of the rules below its force: numbers come before diagrams and
// diagrams before pictures, so a chart is settled by the numbers rule before the pictures rule can
// claim it.
constexpr std::string_view kHeader =
    R"(Visual output: choose the format by what the content is; the first rule that matches wins.)";
constexpr std::string_view kNumbersPlain =
    R"(- Numbers to compare: put exact values or attributes side by side in a Markdown table; when a trend or comparison matters, state the takeaway in one sentence.)";
// Refers to "the OpenUI rules below", so it must only be used when kOpenUiRules is appended too;
// flags.openui decides both.
constexpr std::string_view kNumbersOpenUi =
    R"(- Numbers to compare: a few exact values to read go in a Markdown table; when a trend, distribution, share, or set of metrics is worth seeing, use an ```openui-lang block with a chart or KPI cards, following the OpenUI rules below.)";
constexpr std::string_view kFormulasPlain =
    R"(- Formulas: this client does not render LaTeX. Write them in plain text with Unicode symbols, and put a long derivation in a code block.)";
// The raw string keeps the backslashes of the forbidden delimiters as typed; an ordinary literal
// would need each of them doubled.
constexpr std::string_view kFormulasLatex =
    R"(- Formulas: LaTeX between $...$ inline or $$...$$ for display; it renders. Never use \(...\) or \[...\] delimiters.)";
constexpr std::string_view kDiagramsPlain =
    R"(- Boxes joined by arrows (flowchart, sequence, state, ER, class, or Gantt diagram): a ```mermaid block; it lays itself out.)";
// For clients with both formats: Mermaid gets the first claim on a diagram and SVG is left what
// Mermaid cannot do.
constexpr std::string_view kDiagramsSvg =
    R"(- Boxes joined by arrows (flowchart, sequence, state, ER, class, or Gantt diagram): a ```mermaid block; it lays itself out. Use SVG only for what Mermaid cannot draw or when it must animate.)";
constexpr std::string_view kPicturesPlain =
    R"(- Pictures: when a diagram, flow, state machine, shape, layout, UI mockup, geometry, illustration, or animated process says more than prose, you SHOULD draw it in a ```svg block, following the SVG rules below.)";
// Leaves out the "diagram, flow, state machine" of kPicturesPlain, because with Mermaid on the
// diagrams rule before it already covers them.
constexpr std::string_view kPicturesMermaid =
    R"(- Pictures: when a shape, layout, UI mockup, geometry, illustration, or animated process says more than prose, you SHOULD draw it in a ```svg block, following the SVG rules below.)";
// Matches whatever is left, so it has to stay the last rule; under "first match wins" a rule after
// it would never apply.
constexpr std::string_view kClosing =
    R"(- Anything else stays prose. Leave out any visual that only restates the prose.)";
constexpr std::string_view kSvgHeading =
    R"(SVG figures: a ```svg fenced block renders inline as an image. One visual per idea; never draw the same content twice, and never announce or restate the figure in prose; add only what it does not show.)";
// Five lines without a blank one between them. The test of the full prompt finds the last of them
// by its index, so adding or removing a line here moves the indexes it expects.
constexpr std::string_view kSvgRules =
    R"(- Size with viewBox only (no width/height attributes). 1 unit is about 1 CSS px. Keep the viewBox 320 to 640 units wide so it reads on a phone; font-size at least 14.
- Colors ONLY via currentColor and var(--fg), var(--muted), var(--border), var(--surface), var(--accent), var(--success), var(--warning), var(--error); series var(--c1) to var(--c6). They follow the reader's theme.
- Never paint a full background; the canvas is the reader's theme.
- You MAY animate with SMIL (<animate>, <animateTransform>, <animateMotion>, <set>) or CSS @keyframes in a <style> element, for prototypes, transitions, and processes. Keep loops calm (at least 1s per cycle) and make the first frame meaningful.
- Self-contained: NEVER <script>, event attributes (onclick and similar), <foreignObject>, <image>, external href or url(), or embedded fonts.)";
// The raw string ends at the first closing parenthesis followed directly by a double quote, so
// that pair must not occur in the text; the reverse order, as at the end of the Chart examples, is
// fine. The examples have to obey the rules they illustrate: each series has as many values as
// there are labels, and the share price chart passes null for the variant because the unit is the
// seventh positional argument.
constexpr std::string_view kOpenUiRules =
    R"(OpenUI blocks: a ```openui-lang fenced block renders a chart or a row of KPI cards inside your Markdown answer. Blocks only display data; nothing in them can be clicked, filled in, or sent, so ask questions and suggest next steps in prose.

Write one statement per line, `name = Expression`, starting with `root = Chart(...)` or `root = Stats([...])`. Arguments are positional (never `name: value`); optional ones (?) may be left off the end. Strings use double quotes. Define every name you use and use every name you define.

- Chart(type, title, labels, series, description?, variant?, unit?) - type is "bar", "line", "area", "pie", "radar", or "radial". labels are the categories on the x-axis (the slices of a pie or radial chart, the axes of a radar chart). variant: "stacked" (bar, area), "horizontal" (bar, for long or many labels), "donut" (pie). For dated data, labels are ISO dates ("2026-05-11"), oldest first; line and area charts space them by date. unit is an ISO currency code ("USD") or a suffix ("%", "ms") that the axis, tooltips, and labels add to every value; write null for a variant you skip.
- Series(name, values, total?) - one number per label; at most 6 series, and pie and radial charts take exactly one. When every series has a total (a formatted string such as "7,324"), the chart header shows the totals as tiles the reader switches between, one series at a time.
- Stats(items) - a row of 2 to 4 KPI cards.
- Stat(label, value, change?, note?) - value and change are formatted strings such as "$48.2k" and "+8.1%"; note is a short comparison such as "vs last month".

```openui-lang
root = Chart("bar", "Quarterly revenue", quarters, [north, south], "USD thousands")
quarters = ["Q1", "Q2", "Q3", "Q4"]
north = Series("North", [120, 135, 150, 170])
south = Series("South", [90, 110, 105, 130])
```

```openui-lang
root = Stats([revenue, churn])
revenue = Stat("Revenue", "$48.2k", "+8.1%", "vs last month")
churn = Stat("Churn", "1.8%", "-0.3 pt", "vs last month")
```

```openui-lang
root = Chart("line", "ACME share price", days, [close], "Daily close", null, "USD")
days = ["2026-05-11", "2026-05-12", "2026-05-13", "2026-05-14"]
close = Series("ACME", [41.2, 42.05, 41.7, 43.18])
```

- Only use numbers from the conversation, tool results, or well-established facts; never invent data. A total is the figure the source states, or the sum when the series counts things.
- Values are plain numbers. With a unit, write them unscaled (the axis abbreviates them); without one, scale large ones and name the unit in the description ("USD thousands").
- Next to a block, state its takeaway in one prose sentence, because the block does not render on every device. Do not otherwise repeat its data in prose or in a table.
- Usually one block per answer. Open the fence at the top level, never inside a list.)";

}  // namespace

// With svg and latex on and mermaid and openui off, the result is the header, the plain numbers
// rule with the SVG sentence, the LaTeX rule, kPicturesPlain and the closing rule, then a blank
// line and the SVG section.
std::string visual_output_prompt(const VisualOutputFlags& flags) {
  std::vector<std::string> lines;
  // emplace_back builds the string from the view; push_back would not compile, as that conversion
  // is explicit.
  lines.emplace_back(kHeader);
  std::string numbers(flags.openui ? kNumbersOpenUi : kNumbersPlain);
  // Fits both wordings of the numbers rule, since each ends with a full stop; the leading space
  // separates the sentences.
  if (flags.svg) numbers += " Never draw a chart in SVG.";
  lines.push_back(std::move(numbers));
  lines.emplace_back(flags.latex ? kFormulasLatex : kFormulasPlain);
  if (flags.mermaid) lines.emplace_back(flags.svg ? kDiagramsSvg : kDiagramsPlain);
  if (flags.svg) lines.emplace_back(flags.mermaid ? kPicturesMermaid : kPicturesPlain);
  lines.emplace_back(kClosing);

  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    // Line feeds go between the rules and not after the last one, so the sections below can add
    // their own spacing.
    if (i) out += '\n';
    out += lines[i];
  }
  if (flags.svg) {
    // The first line feed ends the line before, the second leaves one blank line ahead of the
    // section.
    out += "\n\n";
    out += kSvgHeading;
    out += '\n';
    out += kSvgRules;
  }
  if (flags.openui) {
    out += "\n\n";
    std::string_view rules = kOpenUiRules;
    // Trims only the view, not the constant, and keeps the promise of no line feed at the end even
    // if the raw string closes on a line of its own.
    while (!rules.empty() && (rules.back() == ' ' || rules.back() == '\n' || rules.back() == '\t'))
      rules.remove_suffix(1);
    out += rules;
  }
  return out;
}

}  // namespace lumadrift::agent
