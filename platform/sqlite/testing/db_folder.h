#pragma once
// A fixture for tests of database files: a fresh folder of its own for each test, removed after it.

#include <unistd.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace lumadrift::sqlite::testing {

class DbFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / fmt::format("ld_sqlite_{}_{}", ::getpid(), counter_++);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string path(const std::string& name = "test.db") const { return (dir_ / name).string(); }

  std::filesystem::path dir_;
  static inline int counter_ = 0;
};

}  // namespace lumadrift::sqlite::testing
