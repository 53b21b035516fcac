#pragma once
// The answer of fit_composer_image: an image the composer may show and attach, fitted by the core
// (a raster image), or an SVG sanitised and bounded as figures are, for the page to draw at the
// given size.

#include <cstdint>
#include <string>

#include "app/src/models/record.h"

namespace lumadrift::app::answers {

struct ComposerImage {
  std::string base64;
  std::string mime_type;
  uint64_t width = 0;
  uint64_t height = 0;
};
const models::RecordSchema& record_schema(const ComposerImage*);

}  // namespace lumadrift::app::answers
