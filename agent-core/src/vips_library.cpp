#include "agent-core/src/vips_library.h"

#include <memory>
#include <optional>

#include "agent-core/src/shared_library.h"
#include "platform/base/error.h"

// The soname comes from the build's own libvips, read when the build is configured.
#ifndef LUMADRIFT_VIPS_SONAME
#error "LUMADRIFT_VIPS_SONAME must name the libvips the program is built against"
#endif

namespace lumadrift::agent::image_fit {

VipsFunctions load_vips_functions(const std::string& soname) {
  // Kept for the program's lifetime: libvips registers GObject types and threads that outlive a call.
  auto library = std::make_unique<SharedLibrary>(soname, "image library");
  VipsFunctions functions;
#define LUMADRIFT_VIPS_RESOLVE(name) library->resolve(functions.name, "vips_" #name);
  LUMADRIFT_VIPS_FUNCTIONS(LUMADRIFT_VIPS_RESOLVE)
#undef LUMADRIFT_VIPS_RESOLVE
  static_cast<void>(library.release());  // kept loaded, see above
  return functions;
}

const VipsFunctions& vips() {
  struct Loaded {
    std::optional<VipsFunctions> functions;
    std::optional<Error> error;
  };
  static const Loaded loaded = [] {
    Loaded result;
    try {
      result.functions = load_vips_functions(LUMADRIFT_VIPS_SONAME);
    } catch (const Error& error) {
      result.error = error;
    }
    return result;
  }();
  if (!loaded.functions) throw *loaded.error;
  return *loaded.functions;
}

}  // namespace lumadrift::agent::image_fit
