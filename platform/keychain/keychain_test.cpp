/*
 * Puts the in-memory backend and a real Secret Service through one shared sequence of operations,
 * and checks which error a missing session bus gives. The real-keyring test runs its own binary
 * again inside a private D-Bus session, where an environment variable tells the inner run to use
 * the backend directly. The missing-bus test works in a forked child, which keeps its environment
 * changes out of the parent.
 */
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/keychain/secret_backend.h"

namespace lumadrift::keychain {
namespace {

namespace fs = std::filesystem;

constexpr const char* kInsideSession = "LUMADRIFT_KEYRING_TEST_SESSION";

// Expects a store with no "master_encryption_key" entry for this service, and removes that entry
// again, but leaves "other" behind. The last two lookups show that removal spares other accounts
// and that the service is part of the key.
void exercise(SecretBackend& backend) {
  const std::string service = "app.lumadrift.desktop.test";
  EXPECT_EQ(backend.get(service, "master_encryption_key"), std::nullopt);
  backend.set(service, "master_encryption_key", "c2VjcmV0");
  backend.set(service, "other", "x");
  EXPECT_EQ(backend.get(service, "master_encryption_key"), "c2VjcmV0");
  backend.set(service, "master_encryption_key", "bmV3ZXI=");  // replaces, does not add
  EXPECT_EQ(backend.get(service, "master_encryption_key"), "bmV3ZXI=");
  EXPECT_TRUE(backend.remove(service, "master_encryption_key"));
  EXPECT_FALSE(backend.remove(service, "master_encryption_key"));
  EXPECT_EQ(backend.get(service, "master_encryption_key"), std::nullopt);
  EXPECT_EQ(backend.get(service, "other"), "x");
  EXPECT_EQ(backend.get("another.service", "other"), std::nullopt);
}

TEST(KeychainMemoryBackend, BehavesLikeAStoreAndFailsOnRequest) {
  MemoryBackend backend;
  exercise(backend);
  backend.fail_reads("locked");
  EXPECT_THROW(backend.get("s", "a"), BackendError);
  ForgetfulBackend forgetful;
  forgetful.set("s", "a", "v");
  EXPECT_EQ(forgetful.get("s", "a"), std::nullopt);
  EXPECT_FALSE(forgetful.remove("s", "a"));
}

// A shell that was killed by a signal or could not be started gives -1, so neither case passes for
// exit code 0.
int run(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A real gnome-keyring inside a private D-Bus session: the test runs itself again in there.
TEST(KeychainSecretService, RoundTripInARealKeyring) {
  // Without this early return the inner run would start a further session of its own.
  if (std::getenv(kInsideSession) != nullptr) {
    auto backend = make_secret_service_backend();
    exercise(*backend);
    return;
  }
  // Finding both tools is not enough, so the second command tries out an empty session first.
  if (run("command -v dbus-run-session >/dev/null && command -v gnome-keyring-daemon >/dev/null") != 0 ||
      run("dbus-run-session -- true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no D-Bus session can be started here (dbus-run-session or gnome-keyring-daemon missing)";
  }
  std::string tmpl = (fs::temp_directory_path() / "ld-keyring-XXXXXX").string();
  fs::path home(mkdtemp(tmpl.data()));
  std::string exe = fs::read_symlink("/proc/self/exe").string();
  // HOME and both XDG directories point into the temporary directory, which keeps the keyring's
  // files apart from the user's. The quoted path after the script becomes $0, so exec replaces the
  // shell with this test binary and its result becomes the command's exit code.
  std::string command = "env HOME='" + home.string() + "' XDG_DATA_HOME='" + home.string() +
                        "/data' XDG_RUNTIME_DIR='" + home.string() + "' " + kInsideSession +
                        "=1 dbus-run-session -- sh -c 'printf lumadrift-test | gnome-keyring-daemon --unlock "
                        "--components=secrets >/dev/null 2>&1; exec \"$0\" "
                        "--gtest_filter=KeychainSecretService.RoundTripInARealKeyring' '" +
                        exe + "' 2>&1";
  int code = run(command);
  // The keyring daemon may outlive the session by a moment and still remove its own files.
  std::error_code ec;
  // Tries for about a second, 20 times 50 ms; a directory still left after that does not fail the
  // test.
  for (int attempt = 0; attempt < 20; ++attempt) {
    fs::remove_all(home, ec);
    if (!ec) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(code, 0) << "the keyring session run failed; its output is above";
}

TEST(KeychainSecretService, NoSessionBusIsAnAccessError) {
  if (std::getenv(kInsideSession) != nullptr) GTEST_SKIP() << "runs outside the private session only";
  // The child reports through its exit code: 0 for an Access error, 2 for another kind, 3 when
  // get() returned normally. It leaves by _exit so that exit handlers and stdio buffers copied
  // from the parent do not run or flush twice.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // A bus address that leads nowhere: the lookup must fail, not hang or crash.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ld-bus", 1);
    unsetenv("DISPLAY");
    auto backend = make_secret_service_backend();
    try {
      backend->get("app.lumadrift.desktop.test", "a");
    } catch (const BackendError& e) {
      _exit(e.kind() == BackendError::Kind::Access ? 0 : 2);
    }
    _exit(3);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace lumadrift::keychain
