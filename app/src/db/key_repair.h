#pragma once
// Re-encrypts stored secrets that only the previous master key opens under the current one, then
// forgets the previous key. Runs once at every start-up when the keychain still held a previous key;
// every UPDATE commits on its own, so a pass cut short is finished by the next launch.

#include <cstdint>

namespace lumadrift::app {

class Database;

// The number of rows rewritten (provider API keys, then MCP server credentials). With no previous
// key it returns 0 at once and reads nothing. A failure to read a table, to get the current key, to
// encrypt or to update ends the pass with that error and keeps the previous key; a secret neither
// key opens is skipped (debug record). After a complete pass the previous key is cleared, whatever
// the count.
uint64_t repair_master_key_ciphertext(const Database& db);

// The start-up step: runs the pass and only logs its outcome.
void run_master_key_repair(const Database& db);

}  // namespace lumadrift::app
