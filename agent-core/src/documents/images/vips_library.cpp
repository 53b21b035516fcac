#include "agent-core/src/documents/images/vips_library.h"

#include <list>
#include <mutex>
#include <optional>

#include "agent-core/src/documents/images/shared_library.h"
#include "platform/base/error.h"

// The soname comes from the build's own libvips, read when the build is configured.
#ifndef LUMADRIFT_VIPS_SONAME
#error "LUMADRIFT_VIPS_SONAME must name the libvips the program is built against"
#endif

namespace lumadrift::agent::image_fit {

namespace {

// Every library opened here stays loaded for the program's lifetime: libvips registers GObject types
// and threads that outlive a call. The handles are held where a leak checker still reaches them, so a
// library kept on purpose does not read as lost memory; the list itself is never destroyed, as a
// libvips thread may still be running while the program's statics are torn down.
SharedLibrary& keep_loaded(const std::string& soname) {
  static std::mutex mutex;
  static auto* const kept = new std::list<SharedLibrary>();
  const std::lock_guard lock(mutex);
  return kept->emplace_back(soname, "image library");
}

}  // namespace

VipsFunctions load_vips_functions(const std::string& soname) {
  const SharedLibrary& library = keep_loaded(soname);
  VipsFunctions functions;
#define LUMADRIFT_VIPS_RESOLVE(name) library.resolve(functions.name, "vips_" #name);
  LUMADRIFT_VIPS_FUNCTIONS(LUMADRIFT_VIPS_RESOLVE)
#undef LUMADRIFT_VIPS_RESOLVE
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
