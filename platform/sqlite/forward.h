#pragma once
// Forward declarations so that headers never include <sqlite3.h>.

struct sqlite3;
struct sqlite3_stmt;

namespace lumadrift::sqlite {

class Connection;
class Statement;
class Transaction;
class Pool;
class PooledConnection;
class SqliteError;

}  // namespace lumadrift::sqlite
