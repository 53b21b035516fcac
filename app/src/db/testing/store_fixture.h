#pragma once
// A fresh database (both files) in a temporary folder for tests of the conversation store, with
// small helpers to make rows and to look at columns directly.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "app/src/db/database.h"
#include "app/src/db/messages.h"
#include "app/src/db/testing/temp_db_dir.h"
#include "platform/base/error.h"
#include "platform/base/testing/errors.h"
#include "platform/sqlite/connection.h"

namespace lumadrift::app::testing {

using test_support::error_of;

class StoreTest : public ::testing::Test {
 protected:
  StoreTest();

  // A new conversation; returns its id.
  std::string conversation(std::string title = "chat");
  // A message under the active leaf (or the given parent: "" for a root).
  models::Message message(const std::string& conversation_id, std::string content,
                          std::optional<std::string> parent_id = std::nullopt, std::string sender_type = "user");

  // The first column of the first row of a statement on the main file (nullopt for no row or NULL).
  template <typename T = std::string, typename... Args>
  std::optional<T> value(std::string_view sql, const Args&... args) {
    auto c = db.main().acquire();
    auto st = c->query(sql, args...);
    if (!st.step()) return std::nullopt;
    return st.template get<std::optional<T>>(0);
  }
  template <typename... Args>
  int64_t count(std::string_view sql, const Args&... args) {
    return value<int64_t>(sql, args...).value_or(-1);
  }
  template <typename... Args>
  void exec(std::string_view sql, const Args&... args) {
    db.main().execute(sql, args...);
  }

  TempDbDir dir;
  Database db;
};

}  // namespace lumadrift::app::testing
