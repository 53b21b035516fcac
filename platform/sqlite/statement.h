#pragma once
// A prepared statement: typed binding by index or name, stepping, typed columns.
//
// Thread rules: a statement belongs to its connection and is used by one thread at a time, like the
// connection itself. Statements handed out by the connection's cache are reset and their bindings
// cleared when the Statement object is destroyed, so the next user starts from a clean statement.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/sqlite/error.h"
#include "platform/sqlite/forward.h"

namespace lumadrift::sqlite {

// A BLOB value to bind; the bytes are copied by SQLite.
struct Blob {
  std::span<const uint8_t> bytes;
};

// The SQL NULL value, for binding.
struct Null {};
inline constexpr Null null{};

enum class ColumnType { Integer, Float, Text, Blob, Null };

class Statement {
 public:
  Statement(Statement&&) noexcept;
  Statement& operator=(Statement&&) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binding; indexes are 1-based as in SQL ("?1"). Text and blobs are copied.
  Statement& bind(int index, Null);
  Statement& bind(int index, std::nullptr_t) { return bind(index, Null{}); }
  Statement& bind(int index, int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<int64_t>(value)); }
  Statement& bind(int index, bool value) { return bind(index, static_cast<int64_t>(value ? 1 : 0)); }
  Statement& bind(int index, double value);
  Statement& bind(int index, std::string_view value);
  Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, Blob value);
  template <typename T>
  Statement& bind(int index, const std::optional<T>& value) {
    if (value) return bind(index, *value);
    return bind(index, Null{});
  }
  // Binding by parameter name, including its prefix (":id", "@id", "$id", "?2").
  template <typename T>
  Statement& bind(std::string_view name, const T& value) {
    return bind(parameter_index(name), value);
  }
  // Binds the values to parameters 1, 2, ... in order.
  template <typename... Args>
  Statement& bind_all(const Args&... args) {
    int index = 1;
    (bind(index++, args), ...);
    return *this;
  }

  int parameter_count() const;
  // Throws when the statement has no parameter of that name.
  int parameter_index(std::string_view name) const;

  // Runs one step: true when a row is ready, false when the statement is done.
  bool step();
  // Steps to the end, ignoring rows; returns the number of rows the statement changed.
  int64_t execute();
  void reset() noexcept;
  void clear_bindings() noexcept;

  // Columns of the current row; indexes are 0-based as in the C API.
  int column_count() const;
  std::string column_name(int index) const;
  // Throws when the result has no column of that name. The names are read from SQLite once per
  // statement (again after SQLite re-prepares it for a changed schema), and the search starts after
  // the column found last, so reading a row's columns by name in their order costs one comparison each.
  int column_index(std::string_view name) const;
  ColumnType column_type(int index) const;
  bool is_null(int index) const { return column_type(index) == ColumnType::Null; }

  // Typed reads. A required read of a NULL column throws; the optional forms give nullopt for NULL.
  // Supported T: int64_t, int32_t, bool, double, std::string, std::vector<uint8_t>, and
  // std::optional of each.
  template <typename T>
  T get(int index) const;
  template <typename T>
  T get(std::string_view name) const {
    return get<T>(column_index(name));
  }

  // The first line of the SQL text, for error messages.
  std::string sql_head() const;
  sqlite3_stmt* raw() const noexcept { return stmt_.get(); }

 private:
  friend class Connection;
  Statement(sqlite3* db, std::shared_ptr<sqlite3_stmt> stmt);

  void check_bind(int rc, int index) const;
  [[noreturn]] void fail(int rc) const;
  void require_not_null(int index) const;
  int64_t read_int64(int index) const;
  double read_double(int index) const;
  std::string read_text(int index) const;
  std::vector<uint8_t> read_blob(int index) const;

  sqlite3* db_ = nullptr;
  std::shared_ptr<sqlite3_stmt> stmt_;
  // The columns' names for look-ups by name, as of SQLite's re-prepare count `names_of_prepare_`.
  mutable std::vector<std::string> column_names_;
  mutable std::vector<int> first_of_name_;
  mutable int names_of_prepare_ = -1;
  mutable int last_found_ = -1;
};

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <typename T>
T Statement::get(int index) const {
  if constexpr (IsOptional<T>::value) {
    if (is_null(index)) return std::nullopt;
    return get<typename T::value_type>(index);
  } else {
    require_not_null(index);
    if constexpr (std::is_same_v<T, int64_t>) {
      return read_int64(index);
    } else if constexpr (std::is_same_v<T, int32_t>) {
      return static_cast<int32_t>(read_int64(index));
    } else if constexpr (std::is_same_v<T, bool>) {
      return read_int64(index) != 0;
    } else if constexpr (std::is_same_v<T, double>) {
      return read_double(index);
    } else if constexpr (std::is_same_v<T, std::string>) {
      return read_text(index);
    } else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
      return read_blob(index);
    } else {
      static_assert(sizeof(T) == 0, "unsupported column type");
    }
  }
}

}  // namespace lumadrift::sqlite
