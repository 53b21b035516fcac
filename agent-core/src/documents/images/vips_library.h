#pragma once
// The functions of libvips the image pipeline calls, resolved from the library once it is first
// needed. The program does not link libvips: it and the three dozen libraries it pulls in (its
// format loaders) would otherwise be loaded on every start, before the window.

#include <vips/vips.h>

#include <string>

namespace lumadrift::agent::image_fit {

struct VipsFunctions {
// NOLINTNEXTLINE(bugprone-macro-parentheses): `name` is a declarator and half of a pasted token.
#define LUMADRIFT_VIPS_FUNCTION(name) decltype(&::vips_##name) name = nullptr;
// The list stays laid out by hand: the formatter cannot settle on one layout for a macro list.
// clang-format off
#define LUMADRIFT_VIPS_FUNCTIONS(X) \
  X(version) X(init) X(cache_set_max) X(cache_set_max_mem) X(concurrency_set) X(add_option_entries) \
  X(error_buffer) X(error_clear) X(image_get_width) X(image_get_height) X(image_get_bands) X(image_get_format) \
  X(image_get_interpretation) X(format_sizeof) X(format_sizeof_unsafe) X(image_new_from_buffer) \
  X(image_new_from_memory) X(image_new_from_memory_copy) X(image_copy_memory) X(image_write_to_memory) \
  X(image_hasalpha) X(image_new) X(image_pipelinev) X(image_generate) X(region_new) X(region_prepare) \
  X(target_custom_new) X(pngsave_target) X(jpegsave_target) X(copy) X(extract_band) X(colourspace) \
  X(cast_uchar) X(resize) X(zoom) X(embed) X(bandjoin_const1)
  // clang-format on
  LUMADRIFT_VIPS_FUNCTIONS(LUMADRIFT_VIPS_FUNCTION)
#undef LUMADRIFT_VIPS_FUNCTION
};

// The functions from the library of this soname, loaded and resolved on each call; throws Error
// "image library not available: ..." when the library or one of the functions is missing.
VipsFunctions load_vips_functions(const std::string& soname);

// The functions from the libvips the program was built against, loaded at the first call and kept
// (safe from any thread; a failed load is reported to every caller).
const VipsFunctions& vips();

}  // namespace lumadrift::agent::image_fit
