// The entry point of every test binary. It ends the process the way the program itself does:
// without static destructors, because detached tasks may still be running on the leaked runtime's
// workers and would touch destroyed statics (regex tables, caches, log call sites) under them.
// Handlers registered with std::at_quick_exit still run; under AddressSanitizer the leak check,
// which normally runs from atexit, is run first.

#include <cstdio>
#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

int main(int argc, char** argv) {
  ::testing::InitGoogleMock(&argc, argv);
  const int result = RUN_ALL_TESTS();
  std::fflush(stdout);
  std::fflush(stderr);
#if defined(__SANITIZE_ADDRESS__)
  __lsan_do_leak_check();
#endif
  std::quick_exit(result);
}
