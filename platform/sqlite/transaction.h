#pragma once
// A transaction on one connection: begun by the constructor, rolled back by the destructor unless
// commit() ran. Rollback never throws.

#include "platform/sqlite/forward.h"

namespace lumadrift::sqlite {

class Transaction {
 public:
  enum class Mode { Deferred, Immediate };

  explicit Transaction(Connection& connection, Mode mode = Mode::Deferred);
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  void commit();
  // Rolls back now; a later destructor does nothing.
  void rollback() noexcept;
  bool is_open() const noexcept { return open_; }

 private:
  Connection& connection_;
  bool open_ = false;
};

}  // namespace lumadrift::sqlite
