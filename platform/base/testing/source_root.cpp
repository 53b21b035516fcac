/*
 * Turns the path the build defines as a macro into a filesystem path.
 */
#include "platform/base/testing/source_root.h"

#ifndef LUMADRIFT_SOURCE_ROOT
#error "the build defines LUMADRIFT_SOURCE_ROOT for this file"
#endif

namespace lumadrift::test_support {

std::filesystem::path source_root() { return LUMADRIFT_SOURCE_ROOT; }

}  // namespace lumadrift::test_support
