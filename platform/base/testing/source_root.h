#pragma once
// Test helper: the source tree the test binary was built from, compiled in by the build, so that
// fixtures and test servers are found whatever folder the binary runs in. Linked into every test
// binary through ld_base_testing.

#include <filesystem>

namespace lumadrift::test_support {

std::filesystem::path source_root();

}  // namespace lumadrift::test_support
