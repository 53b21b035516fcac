// The figure command: model-written SVG in, a themed figure that is safe to embed out. The pipeline
// itself lives in the agent library; this layer only reads the wire forms and shapes the answer.

#include "agent-core/src/svg_figure/prepare_svg_figure.h"
#include "app/src/commands/answers.h"
#include "app/src/commands/handlers.h"
#include "app/src/models/args.h"
#include "app/src/models/json_value.h"

namespace lumadrift::app::handlers {

json prepare_svg_figure(CommandCall& call) {
  namespace svg = agent::svg;
  const auto source = call.arg<std::string>("source");
  // The dispatcher has checked that both are an object or an array; their fields are read here, and
  // a missing or mistyped field is an argument error of the call, not a figure error.
  svg::SvgPalette palette;
  svg::SvgPrepareOptions options;
  try {
    palette = svg::svg_palette_from_json(call.args().at("palette"));
  } catch (const Error& e) {
    models::fail_invalid_arg(call.command(), "palette", e);
  }
  try {
    options = svg::svg_prepare_options_from_json(call.args().at("options"));
  } catch (const Error& e) {
    models::fail_invalid_arg(call.command(), "options", e);
  }
  try {
    const svg::PreparedSvg figure = svg::prepare_svg_figure(source, palette, options);
    return models::to_json_value(
        answers::PreparedFigure{figure.svg, figure.width, figure.height, figure.animated, figure.removed});
  } catch (const svg::SvgFigureError& e) {
    throw StructuredCommandError(svg::svg_figure_error_to_json(e));
  }
}

}  // namespace lumadrift::app::handlers
