#pragma once
// The ten sync commands' records and their shared pieces: the set-up state the page reads, the
// passphrase offered at onboarding, the answer of a manual pass, and the structured error of
// `unlock_sync` (the other nine reject with their error's top-level text).
//
// Passphrases pass through here trimmed and are never logged, stored or returned.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/src/models/record.h"
#include "app/src/sync/sync_wiring.h"
#include "platform/base/error.h"

namespace lumadrift::app {
namespace sync_commands {

// A row of another device that the last merge could not take (a name another row here holds).
struct SyncHeldBackRow {
  std::string table;
  std::string row_id;
  std::string label;   // its name ("Writer, user"), or its id
  std::string reason;  // "name-taken" or "constraint"
  std::string detail;  // the database's own message
};
const models::RecordSchema& record_schema(const SyncHeldBackRow*);

// Where this device stands with sync.
struct SyncSetupState {
  bool enabled = false;
  bool onboarded = false;
  bool needs_onboarding = false;  // not onboarded and declined fewer than two times
  bool needs_passphrase = false;  // a group exists and only the passphrase can open it
  bool container_available = false;
  bool group_exists = false;  // the cloud folder holds the regular file "snapshot.db.enc"
  bool engine_active = false;
  std::optional<std::string> last_pass_error;
  // From the last merge; left out when it took every row.
  std::optional<std::vector<SyncHeldBackRow>> held_back;
  // What a pass did about a cloud snapshot that did not open; left out when nothing was set aside.
  std::optional<std::string> set_aside_snapshot;
};
const models::RecordSchema& record_schema(const SyncSetupState*);

// A freshly generated group passphrase: twelve words joined by single spaces.
struct SyncPassphrase {
  std::string passphrase;
};
const models::RecordSchema& record_schema(const SyncPassphrase*);

// What a manual pass did; `enabled` false and action "disabled" when the pass had no engine.
struct SyncNowResult {
  bool enabled = false;
  std::string action;
  uint64_t rows_merged = 0;
  bool republished = false;
};
const models::RecordSchema& record_schema(const SyncNowResult*);

// The three situations the page tells apart after an unlock: ask again, give up, or anything else.
enum class SyncErrorCode { WrongPassphrase, CorruptData, Failed };
std::span<const std::string_view> enum_names(const SyncErrorCode*);

struct SyncCommandError {
  SyncErrorCode code = SyncErrorCode::Failed;
  std::string message;

  // code "failed", message "{context}: {detail}".
  static SyncCommandError failed(std::string_view context, std::string_view detail);
  // Chooses the code from the sync encryption error inside `error` (context layers included):
  // a wrong passphrase or a rejected key -> "wrongPassphrase" with the fixed text "wrong passphrase";
  // corrupt or unsupported data -> "corruptData" with the error's top-level text; everything else
  // -> "failed" with "{context}: {the error's full text}".
  static SyncCommandError map_crypto(const Error& error, std::string_view context);

  // {"code", "message"}, in that order.
  nlohmann::json to_json() const;
};

// The sync paths of this installation, built fresh for every command; creates the staging folder.
// Throws the file-system error's text when the staging folder cannot be created.
SyncWiring wiring(const shell::AppHandle& app);

// The set-up state as the page sees it now. Throws the wiring's failure.
SyncSetupState current_setup_state(const shell::AppHandle& app, AppState& state);

// How many background passes started by joining, unlocking or onboarding have not ended yet.
size_t follow_up_passes_running();

}  // namespace sync_commands
}  // namespace lumadrift::app
