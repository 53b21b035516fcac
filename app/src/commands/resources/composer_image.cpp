/*
 * Turns base64 image data into the base64, media type and pixel size the page draws. The input is
 * decoded once and then split by kind: SVG text goes through the figure pipeline, everything else
 * through the decode worker. Either way the answer is encoded from what that step returned, and a
 * failure of either step is rethrown as an Error saying that the image cannot be attached.
 */
#include "app/src/commands/resources/composer_image.h"

#include <cmath>

#include <fmt/format.h>

#include "agent-core/src/documents/decode_worker/decoders.h"
#include "agent-core/src/documents/images/image_fit.h"
#include "agent-core/src/svg_figure/prepare_svg_figure.h"
#include "agent-core/src/tools/read_image.h"
#include "platform/base/encoding.h"
#include "platform/base/error.h"

namespace lumadrift::app::resources {
namespace {

// Pasted drawings are not themed: the figure pipeline's colour tokens fall back to plain ink.
agent::svg::SvgPalette plain_palette() {
  agent::svg::SvgPalette p;
  p.fg = "#000000";
  p.muted = "#666666";
  p.border = "#cccccc";
  p.surface = "#ffffff";
  p.accent = "#2563eb";
  p.success = "#16a34a";
  p.warning = "#d97706";
  p.error = "#dc2626";
  return p;
}

ComposerImage svg_image(std::string_view text) {
  try {
    const agent::svg::PreparedSvg prepared = agent::svg::prepare_svg_figure(text, plain_palette(), {});
    // Rounds to whole pixels but never below 1: a drawing 119.5 wide is reported as 120, and one
    // 0.3 wide as 1, not 0.
    const auto side = [](double v) { return static_cast<uint32_t>(std::max(1.0, std::round(v))); };
    return ComposerImage{base64_encode(prepared.svg), "image/svg+xml", side(prepared.width), side(prepared.height)};
  } catch (const agent::svg::SvgFigureError& e) {
    throw Error(fmt::format("This SVG cannot be attached: {}", e.message()));
  }
}

}  // namespace

const models::RecordSchema& record_schema(const ComposerImage*) {
  static const models::FieldDef fields[] = {
      models::field<&ComposerImage::base64>("base64"),
      models::field<&ComposerImage::mime_type>("mimeType"),
      models::field<&ComposerImage::width>("width"),
      models::field<&ComposerImage::height>("height"),
  };
  static const models::RecordSchema schema{"ComposerImage", fields};
  return schema;
}

ComposerImage fit_composer_image(std::string_view base64, std::string_view mime_type) {
  const auto decoded = base64_decode(base64);
  if (!decoded) throw Error(fmt::format("Failed to decode image data: {}", base64_decode_error(base64)));
  const std::string bytes(decoded->begin(), decoded->end());
  // Either sign is enough, the declared type or the text itself. The call stands outside the try
  // below, so an SVG failure keeps its own wording and is not reported as a raster image over the
  // limits.
  if (mime_type == "image/svg+xml" || agent::tools::signature_matches_ext(bytes, "svg")) return svg_image(bytes);
  try {
    // The page draws only what the worker made: a still PNG or a baseline JPEG, never the user's bytes.
    agent::image_fit::FittedImage fitted =
        agent::decode_worker::still_image(agent::decode_worker::Input::memory(bytes));
    return ComposerImage{base64_encode(fitted.bytes), std::move(fitted.media_type), fitted.width, fitted.height};
  } catch (const Error& e) {
    throw Error(
        fmt::format("This image cannot be attached: it could not be fitted within the providers' limits "
                    "(at most {} pixels on the longer side): {}",
                    agent::image_fit::kMaxSide, e.message()));
  }
}

}  // namespace lumadrift::app::resources
