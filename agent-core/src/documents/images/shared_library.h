#pragma once
// A shared library opened at its first use rather than linked into the program, so that a start
// that never needs it does not pay for loading it and everything it depends on.

#include <string>
#include <string_view>

namespace lumadrift::agent {

class SharedLibrary {
 public:
  // Opens the library by its soname. Throws Error "<what> not available: <loader's reason>" when it
  // cannot be loaded.
  SharedLibrary(std::string soname, std::string what);
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;
  // The library stays loaded: objects and types it registered may outlive any one user.
  ~SharedLibrary() = default;

  // The address of a function of the library; throws Error "<what> not available: ..." when the
  // library lacks it.
  void* symbol(const char* name) const;

  // Fills a function pointer from the symbol of the same name, keeping the declared type.
  template <typename Function>
  void resolve(Function*& into, const char* name) const {
    into = reinterpret_cast<Function*>(symbol(name));
  }

 private:
  std::string soname_;
  std::string what_;
  void* handle_ = nullptr;
};

}  // namespace lumadrift::agent
