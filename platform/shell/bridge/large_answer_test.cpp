/*
 * Checks a sealed memory file through the system calls a receiver or a writer would use, and the
 * search for the receiver's folder against a directory tree built for the test.
 */
#include "platform/shell/bridge/large_answer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumadrift::shell {
namespace {

namespace fs = std::filesystem;

TEST(LargeAnswer, TheMemoryFileHoldsTheTextAndANulAndCannotBeChanged) {
  // The é takes two bytes, so the sizes below hold only if bytes are counted, not characters.
  std::string text = R"({"ok":true,"value":")" + std::string(kLargeAnswerBytes, 'x') + "é\"}";
  int fd = sealed_memory_file(text);
  ASSERT_GE(fd, 0);
  struct stat st {};
  ASSERT_EQ(fstat(fd, &st), 0);
  ASSERT_EQ(static_cast<size_t>(st.st_size), text.size() + 1);
  void* bytes = mmap(nullptr, text.size() + 1, PROT_READ, MAP_PRIVATE, fd, 0);
  ASSERT_NE(bytes, MAP_FAILED);
  EXPECT_EQ(std::string_view(static_cast<const char*>(bytes), text.size()), text);
  EXPECT_EQ(static_cast<const char*>(bytes)[text.size()], '\0');
  munmap(bytes, text.size() + 1);
  // The receiving process maps it trusting its size and bytes: nobody may write, grow or shrink it.
  EXPECT_EQ(fcntl(fd, F_GET_SEALS) & (F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL),
            F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL);
  EXPECT_LT(pwrite(fd, "y", 1, 0), 0);
  EXPECT_NE(ftruncate(fd, 1), 0);
  // The descriptor itself is open for writing, so it is F_SEAL_WRITE that refuses a shared
  // writable mapping.
  EXPECT_EQ(mmap(nullptr, 1, PROT_WRITE, MAP_SHARED, fd, 0), MAP_FAILED);
  close(fd);
}

TEST(LargeAnswer, TheReceiverIsFoundBesideABuildOrAnInstalledProgram) {
  // The process id keeps runs at the same time apart, and remove_all clears what an earlier run
  // with the same id left.
  const fs::path root = fs::temp_directory_path() / ("large-answer-" + std::to_string(getpid()));
  fs::remove_all(root);
  const fs::path build = root / "build" / "app";
  const fs::path installed = root / "usr" / "bin";
  fs::create_directories(build / "web-extension");
  fs::create_directories(installed);
  fs::create_directories(root / "usr" / "lib" / "lumadrift" / "web-extension");
  // A directory bearing the receiver's name, so a check for mere existence would wrongly accept
  // this folder.
  fs::create_directories(root / "bare" / "bin" / "web-extension" / std::string(kAnswerReceiverFile));  // not a file
  std::ofstream(build / "web-extension" / std::string(kAnswerReceiverFile)) << "x";
  std::ofstream(root / "usr" / "lib" / "lumadrift" / "web-extension" / std::string(kAnswerReceiverFile)) << "x";

  EXPECT_EQ(answer_receiver_folder(build.string()), (build / "web-extension").string());
  // There is no web-extension folder in usr/bin, so the search goes on to the parent: usr, then
  // lib/lumadrift/web-extension below it.
  EXPECT_EQ(answer_receiver_folder(installed.string()),
            (root / "usr" / "lib" / "lumadrift" / "web-extension").string());
  EXPECT_EQ(answer_receiver_folder((root / "bare" / "bin").string()), "");
  // Neither candidate folder exists here, and the result must be empty rather than an exception.
  EXPECT_EQ(answer_receiver_folder((root / "nowhere").string()), "");
  fs::remove_all(root);
}

}  // namespace
}  // namespace lumadrift::shell
