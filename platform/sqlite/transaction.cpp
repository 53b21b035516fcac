#include "platform/sqlite/transaction.h"

#include "platform/sqlite/connection.h"

namespace lumadrift::sqlite {

Transaction::Transaction(Connection& connection, Mode mode) : connection_(connection) {
  connection_.exec(mode == Mode::Immediate ? "BEGIN IMMEDIATE" : "BEGIN");
  open_ = true;
}

Transaction::~Transaction() { rollback(); }

void Transaction::commit() {
  connection_.exec("COMMIT");
  open_ = false;
}

void Transaction::rollback() noexcept {
  if (!open_) return;
  open_ = false;
  try {
    // SQLite may already have rolled back on its own (after some errors); then there is nothing to do.
    if (!connection_.in_autocommit()) connection_.exec("ROLLBACK");
  } catch (...) {
    // The pool's return check discards a connection still inside a transaction.
  }
}

}  // namespace lumadrift::sqlite
