#pragma once
// Opening snapshot files that came from another device. Their bytes are outside input: they are read
// through connections that cannot write them and that run no function a hostile schema names
// (trusted_schema off, the defensive configuration on).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace lumadrift::sqlite {
class Connection;
}

namespace lumadrift::agent::sync {

// Switches the defensive configuration on and trusted_schema off for the connection, so that
// schema objects of an attached snapshot (views, triggers, defaults) cannot call unsafe functions and
// the schema cannot be corrupted through the connection.
void harden_connection(sqlite::Connection& conn);

// A read-only, hardened connection to a snapshot file. Throws the database error.
std::unique_ptr<sqlite::Connection> open_snapshot_readonly(const std::filesystem::path& path);

// The "file:" URI of the path with `query` ("key=value&...") where SQLite accepts URI names everywhere
// (as Debian builds it), else the plain absolute path without the parameters.
std::string file_uri(const std::filesystem::path& path, std::string_view query);
// The name under which ATTACH opens the path read-only: a "file:...?mode=ro" URI where SQLite accepts
// URI names everywhere (as Debian builds it), else the plain path.
std::string readonly_uri(const std::filesystem::path& path);

// A staged file is private to this device: when its header marks it as a write-ahead-log database,
// mark it as a rollback-journal one instead (there is no log beside it), so that a read-only open
// needs no shared-memory file. Returns quietly when the file is not a database.
void clear_wal_mode(const std::filesystem::path& path);
// The same on the file's first bytes held in memory (20 or more); true when the mark was cleared.
bool clear_wal_mode(std::span<uint8_t> header);

}  // namespace lumadrift::agent::sync
