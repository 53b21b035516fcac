#pragma once
// Images the composer attaches, made safe for the page before it draws any of them. A raster image
// is fitted here (its declared size and kind read first, refused when it cannot be fitted within the
// providers' limits), so the page only ever decodes the fitted copy; an SVG goes through the figure
// pipeline (no entities, no scripts, at most as many shapes as a figure may draw) and the page draws
// that at the size given. Failures throw Error with the text the front end shows.

#include <cstdint>
#include <string>
#include <string_view>

#include "app/src/models/record.h"

namespace lumadrift::app::resources {

// Also the answer of fit_composer_image.
struct ComposerImage {
  std::string base64;
  std::string mime_type;
  uint64_t width = 0;
  uint64_t height = 0;
};
const models::RecordSchema& record_schema(const ComposerImage*);

// `mime_type` is what the page was told; the content decides (an SVG is told by its text).
ComposerImage fit_composer_image(std::string_view base64, std::string_view mime_type);

}  // namespace lumadrift::app::resources
