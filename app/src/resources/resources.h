#pragma once
// The program's shipped data files (the model catalogue, the word dictionaries) are found from the
// executable's own location, never from the current folder or the source tree, so a build tree and
// an installed tree (any prefix) behave alike:
//   build tree:      <dir>/lumadrift          + <dir>/resources/...
//   installed tree:  <prefix>/bin/lumadrift   + <prefix>/share/lumadrift/resources/...

#include <filesystem>

namespace lumadrift::app {

// The "resources" folder of the running executable: the first of the two layouts above that
// exists, else the build-tree one (so a missing file is reported under a meaningful path). Throws
// Error when the executable's own path cannot be read.
std::filesystem::path resource_root();

// The same search from a given executable folder (tests).
std::filesystem::path resource_root_for(const std::filesystem::path& exe_dir);

}  // namespace lumadrift::app
