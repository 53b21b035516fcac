#include "agent-core/src/documents/images/shared_library.h"

#include <dlfcn.h>

#include <mutex>

#include <fmt/format.h>

#include "platform/base/error.h"

namespace lumadrift::agent {
namespace {

// dlerror's text is per thread but the loader's state is not: the call and the read of its reason
// are kept together.
std::mutex& loader_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::string last_loader_error() {
  const char* text = dlerror();
  return text ? text : "unknown reason";
}

}  // namespace

SharedLibrary::SharedLibrary(std::string soname, std::string what)
    : soname_(std::move(soname)), what_(std::move(what)) {
  const std::lock_guard lock(loader_mutex());
  handle_ = dlopen(soname_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) throw Error(fmt::format("{} not available: {}", what_, last_loader_error()));
}

void* SharedLibrary::symbol(const char* name) const {
  const std::lock_guard lock(loader_mutex());
  dlerror();
  void* address = dlsym(handle_, name);
  if (!address) throw Error(fmt::format("{} not available: {} has no {}", what_, soname_, name));
  return address;
}

}  // namespace lumadrift::agent
