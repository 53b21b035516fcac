// The entry point of every test binary. It ends the process the way the program itself does:
// without static destructors, because detached tasks may still be running on the leaked runtime's
// workers and would touch destroyed statics (regex tables, caches, log call sites) under them.
// Handlers registered with std::at_quick_exit still run; under AddressSanitizer the leak check,
// which normally runs from atexit, is run first.
//
// Run with the right to mount, a test binary first takes a mount namespace of its own, with no
// propagation back: a test that mounts something (a second view of a home folder) must not change
// the mount table under the sandboxes that tests beside it are starting.

#include <cstdio>
#include <cstdlib>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

void take_a_mount_namespace_of_its_own() {
  if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0) return;
  ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  take_a_mount_namespace_of_its_own();
  ::testing::InitGoogleMock(&argc, argv);
  const int result = RUN_ALL_TESTS();
  std::fflush(stdout);
  std::fflush(stderr);
#if defined(__SANITIZE_ADDRESS__)
  __lsan_do_leak_check();
#endif
  std::quick_exit(result);
}
