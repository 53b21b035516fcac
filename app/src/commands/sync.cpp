/*
 * Answers the page's sync commands: reading the set-up state, creating, joining or unlocking a
 * group, turning sync on or off, and running a pass by hand. A handler builds a fresh SyncWiring,
 * works on the saved settings and the engine slot in AppState, and usually answers with the state
 * re-read through current_setup_state. Creating, joining and unlocking install an engine, mark the
 * device as joined and leave the first pass to a counted background task. Manual passes run inside
 * the command itself, so their answer carries the result.
 */
#include "app/src/commands/sync.h"

#include <array>
#include <atomic>
#include <exception>
#include <filesystem>
#include <limits>
#include <system_error>
#include <variant>

#include "agent-core/src/sync/held_back.h"
#include "agent-core/src/sync_crypto/error.h"
#include "agent-core/src/sync_crypto/sync_crypto.h"
#include "app/src/commands/handlers.h"
#include "app/src/models/json_value.h"
#include "app/src/state/app_state.h"
#include "app/src/sync/forced_publish.h"
#include "app/src/sync/sync_crypto_state/key_state.h"
#include "app/src/sync/sync_crypto_state/sync_settings.h"
#include "app/src/sync/sync_pass.h"
#include "app/src/sync/sync_wiring.h"
#include "platform/log/logger.h"
#include "platform/runtime/runtime.h"
#include "platform/shell/base/app_handle.h"
#include "platform/sqlite/connection.h"

namespace lumadrift::app {

namespace {
// The name log filters for this part of sync are written against.
[[maybe_unused]] constexpr const char* ld_log_target = "lumadrift_desktop_lib::commands::sync";
}  // namespace

namespace sync_commands {
namespace {

namespace fs = std::filesystem;
namespace sc = agent::sync_crypto;
using Kind = sc::SyncCryptoError::Kind;

// The group's passphrase wraps the content key of every device's data: a short one is refused.
constexpr size_t kMinPassphraseBytes = 12;

// Raised on the thread that runs the command and lowered on the background one, hence atomic.
std::atomic<size_t> g_follow_ups_running{0};

// The error_code overload turns a file-system failure into false, so a cloud folder that cannot be
// examined reads as having no group instead of making the command throw.
bool group_exists_in(const fs::path& cloud_dir) {
  std::error_code ec;
  return fs::is_regular_file(cloud_dir / sync_crypto_state::kArtifactFile, ec);
}

// A poisoned slot counts as no engine, so the set-up state can still be read after a holder of the
// lock has failed.
bool engine_installed(SyncEngineSlot& slot) {
  try {
    return *slot.lock() != nullptr;
  } catch (const runtime::PoisonedError&) {
    return false;
  }
}

// Sync is on for this device, onboarded, and needs no unlock; the other fields stay as they are.
void mark_joined(const fs::path& data_dir) {
  sync_crypto_state::update_settings(data_dir, [](sync_crypto_state::SyncSettings& s) {
    s.enabled = true;
    s.onboarded = true;
    s.needs_unlock = false;
    return true;
  });
}

// Selects the wording of the failure log and whether a terminal publish follows the pass: Join and
// Unlock get one, Onboarding does not.
enum class FollowUp { Onboarding, Join, Unlock };

// The first pass after joining a group runs in the background; the command answers before it. A
// join or an unlock publishes once more afterwards, so this device's own rows reach the others.
void start_follow_up(FollowUp kind, const shell::AppHandle& app, AppState& state) {
  // Counted before the task is spawned: a caller that checks follow_up_passes_running right after
  // the command answers must not find zero while the pass is still waiting to start.
  ++g_follow_ups_running;
  // The task outlives this call, so it captures its own copies of the app handle, the slot and the
  // database handle and never touches the `state` reference.
  runtime::spawn([kind, app, slot = state.sync_engine, db = state.db] {
    try {
      run_sync_pass(app, slot, *db, /*manual=*/true);
    } catch (const Error& e) {
      const char* what = kind == FollowUp::Onboarding ? "Post-onboarding"
                         : kind == FollowUp::Join     ? "Post-join"
                                                      : "Post-unlock";
      LD_LOG_WARN("🔄 [sync] {} sync pass failed: {}", what, e.report());
    } catch (const std::exception& e) {
      LD_LOG_WARN("🔄 [sync] Follow-up sync pass failed: {}", e.what());
    }
    // Reached even when the pass above failed, since that error was only logged: this device's
    // rows still get their chance to go out.
    if (kind != FollowUp::Onboarding) {
      try {
        terminal_publish(slot);
      } catch (const std::exception& e) {
        LD_LOG_WARN("🔄 [sync] Terminal publish failed: {}", e.what());
      }
    }
    // Comes last so that a count of zero means the terminal publish has ended too, not just the
    // pass.
    --g_follow_ups_running;
  });
}

// Throws the error as a JSON object, which lets the page branch on its code. Being noreturn, it
// lets unlock_sync use its results after a catch block without checking them again.
[[noreturn]] void reject(const SyncCommandError& error) { throw StructuredCommandError(error.to_json()); }

}  // namespace

// The pointer is unnamed and never read; its type alone picks the overload. The tables are static,
// so the returned reference stays valid after the call.
const models::RecordSchema& record_schema(const SyncHeldBackRow*) {
  using R = SyncHeldBackRow;
  static const models::FieldDef fields[] = {
      models::field<&R::table>("table"),   models::field<&R::row_id>("row_id"), models::field<&R::label>("label"),
      models::field<&R::reason>("reason"), models::field<&R::detail>("detail"),
  };
  static const models::RecordSchema schema{"SyncHeldBackRow", fields};
  return schema;
}

// An absent last_pass_error is still sent, as null, whereas held_back and set_aside_snapshot drop
// out of the object entirely when they hold nothing.
const models::RecordSchema& record_schema(const SyncSetupState*) {
  using R = SyncSetupState;
  static const models::FieldDef fields[] = {
      models::field<&R::enabled>("enabled"),
      models::field<&R::onboarded>("onboarded"),
      models::field<&R::needs_onboarding>("needs_onboarding"),
      models::field<&R::needs_passphrase>("needs_passphrase"),
      models::field<&R::container_available>("container_available"),
      models::field<&R::group_exists>("group_exists"),
      models::field<&R::engine_active>("engine_active"),
      models::field<&R::last_pass_error>("last_pass_error"),
      models::field<&R::held_back>("held_back", models::kOmitWhenAbsent),
      models::field<&R::set_aside_snapshot>("set_aside_snapshot", models::kOmitWhenAbsent),
  };
  static const models::RecordSchema schema{"SyncSetupState", fields};
  return schema;
}

const models::RecordSchema& record_schema(const SyncPassphrase*) {
  using R = SyncPassphrase;
  static const models::FieldDef fields[] = {models::field<&R::passphrase>("passphrase")};
  static const models::RecordSchema schema{"SyncPassphrase", fields};
  return schema;
}

const models::RecordSchema& record_schema(const SyncNowResult*) {
  using R = SyncNowResult;
  static const models::FieldDef fields[] = {
      models::field<&R::enabled>("enabled"),
      models::field<&R::action>("action"),
      models::field<&R::rows_merged>("rows_merged"),
      models::field<&R::republished>("republished"),
  };
  static const models::RecordSchema schema{"SyncNowResult", fields};
  return schema;
}

// The names stand in the order of the SyncErrorCode enumerators, from WrongPassphrase to Failed; a
// new code needs its name at the same position and a larger array.
std::span<const std::string_view> enum_names(const SyncErrorCode*) {
  static constexpr std::array<std::string_view, 3> kNames{"wrongPassphrase", "corruptData", "failed"};
  return kNames;
}

SyncCommandError SyncCommandError::failed(std::string_view context, std::string_view detail) {
  return {SyncErrorCode::Failed, fmt::format("{}: {}", context, detail)};
}

// An error that carries no encryption kind matches neither test and ends as "failed". Corrupt data
// reports only the outermost text: "bad magic" under the context "read the cloud artifact header"
// gives just that context. The fallback keeps the whole chain, as in "Unlock failed: load:
// malformed content-key chain: short".
SyncCommandError SyncCommandError::map_crypto(const Error& error, std::string_view context) {
  const auto kind = sc::sync_crypto_kind(error);
  if (kind == Kind::WrongPassphrase || kind == Kind::Auth) return {SyncErrorCode::WrongPassphrase, "wrong passphrase"};
  if (kind == Kind::Corrupt || kind == Kind::UnsupportedFormat) return {SyncErrorCode::CorruptData, error.message()};
  return failed(context, error.chain());
}

// nlohmann::json sorts object keys by name, so "code" precedes "message" whatever order they are
// written in here.
nlohmann::json SyncCommandError::to_json() const { return {{"code", models::enum_name(code)}, {"message", message}}; }

SyncWiring wiring(const shell::AppHandle& app) {
  SyncWiring w;
  w.data_dir = app.paths().app_data_dir();
  w.db_path = w.data_dir / "data.db";
  w.stage_dir = app.paths().app_cache_dir() / "sync-stage";
  std::error_code ec;
  // A folder that already exists is no error, so repeated commands pass through here unharmed.
  fs::create_directories(w.stage_dir, ec);
  if (ec) throw Error(ec.message());
  return w;
}

// Fields start out false or absent and are filled only as far as the facts reach: without a
// container, group_exists and needs_passphrase stay false, and the key is resolved only once a
// group is found.
SyncSetupState current_setup_state(const shell::AppHandle& app, AppState& state) {
  const SyncWiring w = wiring(app);
  sync_crypto_state::SyncSettings settings = sync_crypto_state::load_settings(w.data_dir);
  SyncSetupState out;
  out.enabled = settings.enabled;
  out.onboarded = settings.onboarded;
  // Once declined, the offer is not made again: Settings can still turn sync on.
  out.needs_onboarding = !settings.onboarded && settings.declined_count == 0;
  if (auto container = detect_icloud_container()) {
    out.container_available = true;
    out.group_exists = group_exists_in(*container);
    if (out.group_exists) {
      out.needs_passphrase = std::holds_alternative<sync_crypto_state::NeedsPassphrase>(
          sync_crypto_state::resolve_content_key(w.data_dir, *container, settings));
    }
  }
  out.engine_active = state.sync_engine && engine_installed(*state.sync_engine);
  // Moved out only after resolve_content_key has been given the complete settings; `enabled`, read
  // below, is not affected by the move.
  out.last_pass_error = std::move(settings.last_pass_error);
  if (settings.enabled && state.db) {
    // Read beside the engine, not through it: a pass holding the engine must not hold the page.
    const auto held =
        state.db->main().with_connection([](sqlite::Connection& conn) { return agent::sync::load_held_back(conn); });
    // Created only when there is a row to report, because an empty list would still be sent while
    // an absent one is left out.
    if (!held.empty()) out.held_back.emplace();
    for (const auto& r : held) out.held_back->push_back({r.table, r.row_id, r.label, r.reason, r.detail});
    out.set_aside_snapshot = state.db->main().query_value<std::string>(
        "SELECT value FROM meta WHERE key = 'sync_set_aside_snapshot' AND value <> ''");
  }
  return out;
}

size_t follow_up_passes_running() { return g_follow_ups_running.load(); }

}  // namespace sync_commands

namespace handlers {
namespace {

using namespace sync_commands;

template <typename T>
json out(const T& value) {
  return models::to_json_value(value);
}

// No outcome means no pass took place, which is an ordinary answer and not an error. With the
// prefix "force-published-then-", an outcome of "merged" becomes "force-published-then-merged".
SyncNowResult now_result(const std::optional<SyncOutcome>& outcome, std::string_view prefix) {
  if (!outcome) return {false, "disabled", 0, false};
  return {true, std::string(prefix) + outcome->action, outcome->rows_merged, outcome->republished};
}

}  // namespace

json get_sync_setup_state(CommandCall& call) { return out(current_setup_state(call.app(), call.state())); }

// Saves nothing, and a further call gives a different passphrase. The group comes into being only
// when the page hands one back to complete_sync_onboarding.
json start_sync_onboarding(CommandCall&) { return out(SyncPassphrase{sc::generate_passphrase()}); }

json decline_sync_onboarding(CommandCall& call) {
  const SyncWiring w = wiring(call.app());
  sync_crypto_state::update_settings(w.data_dir, [](sync_crypto_state::SyncSettings& s) {
    s.enabled = false;
    // Stops at the maximum, since wrapping round to 0 would bring the offer back. `onboarded` is
    // left alone, so a device that had finished the set-up can use enable_sync later.
    if (s.declined_count < std::numeric_limits<uint32_t>::max()) ++s.declined_count;
    return true;
  });
  // Declining turns sync off; an engine left running would go on publishing until the next start.
  w.drop_engine(call.state().sync_engine);
  return out(current_setup_state(call.app(), call.state()));
}

json enable_sync(CommandCall& call) {
  const SyncWiring w = wiring(call.app());
  sync_crypto_state::update_settings(w.data_dir, [](sync_crypto_state::SyncSettings& s) {
    // Thrown from inside the update, so a refused call leaves no settings file behind.
    if (!s.onboarded) throw Error("Complete onboarding first");
    s.enabled = true;
    return true;
  });
  w.ensure_engine(call.app(), call.state().sync_engine);
  return out(current_setup_state(call.app(), call.state()));
}

// Answers with a sentence for the user, not the set-up state. A missing container is passed on as
// it is and still succeeds, with a message that says so.
json disable_sync(CommandCall& call) {
  const bool delete_cloud_data = call.arg<bool>("deleteCloudData");
  const SyncWiring w = wiring(call.app());
  std::string message;
  try {
    message = sync_crypto_state::disable_sync(w.data_dir, detect_icloud_container(), delete_cloud_data);
  } catch (const Error& e) {
    throw Error("Disable failed: " + e.message());
  }
  // Reached only when the step above succeeded; a failure leaves the engine slot as it was.
  w.drop_engine(call.state().sync_engine);
  return message;
}

// Every refusal comes before bootstrap_group, so a rejected call has created no key and changed no
// settings.
json complete_sync_onboarding(CommandCall& call) {
  const std::string typed = call.arg<std::string>("passphrase");
  const std::string passphrase(sc::trim_passphrase(typed));
  // Counts bytes after trimming, not characters: "  elevenbyte  " shrinks to 10 and is refused,
  // while four Japanese characters of 3 bytes each make 12 and pass.
  if (passphrase.size() < kMinPassphraseBytes) throw Error("Passphrase is too short");
  const SyncWiring w = wiring(call.app());
  const auto container = detect_icloud_container();
  if (!container) throw Error("No sync target available (iCloud container absent)");
  if (group_exists_in(*container)) {
    throw Error("A synced history already exists on this account — enter its sync passphrase to join instead");
  }
  // Calling the lambda on the spot lets `crypto` be initialised directly from the result while a
  // failure still gets its own context.
  sc::SyncCrypto crypto = [&] {
    try {
      return sync_crypto_state::bootstrap_group(w.data_dir, passphrase);
    } catch (const Error& e) {
      throw Error("Failed to bootstrap sync encryption: " + e.chain());
    }
  }();
  try {
    w.install_engine(call.state().sync_engine, *container, std::move(crypto));
  } catch (const Error& e) {
    throw Error("Failed to construct the sync engine: " + e.chain());
  }
  // Saved only once the engine is in place, so a failed construction does not leave the device
  // marked as joined.
  mark_joined(w.data_dir);
  LD_LOG_INFO("🔄 [sync] Sync enabled via onboarding (iCloud container)");
  start_follow_up(FollowUp::Onboarding, call.app(), call.state());
  // The follow-up may publish at any moment, so group_exists in this answer can be either value.
  return out(current_setup_state(call.app(), call.state()));
}

// Joins without asking for anything when this device can already resolve the group's key, for
// example after sync was turned off without deleting the cloud copy.
json try_join_sync(CommandCall& call) {
  const SyncWiring w = wiring(call.app());
  const auto container = detect_icloud_container();
  if (!container) throw Error("No sync target available");
  if (!group_exists_in(*container)) throw Error("No existing sync group on this account");
  auto resolved =
      sync_crypto_state::resolve_content_key(w.data_dir, *container, sync_crypto_state::load_settings(w.data_dir));
  auto* ready = std::get_if<sync_crypto_state::Ready>(&resolved);
  if (ready == nullptr) throw Error("Passphrase required");
  // Must precede install_engine, which is handed the same key state by move; afterwards there
  // would be nothing dependable left to save.
  sync_crypto_state::persist_chain(w.data_dir, ready->state);
  mark_joined(w.data_dir);
  try {
    w.install_engine(call.state().sync_engine, *container, std::move(ready->state));
  } catch (const Error& e) {
    throw Error("Failed to construct the sync engine: " + e.chain());
  }
  start_follow_up(FollowUp::Join, call.app(), call.state());
  LD_LOG_INFO("🔄 [sync] Joined existing sync group silently (ladder adoption)");
  return out(current_setup_state(call.app(), call.state()));
}

// Each step has its own try block so that its failure reaches the page as a structured error
// naming that step. Only the unlock itself goes through map_crypto, since only there can the
// passphrase or the cloud data be at fault.
json unlock_sync(CommandCall& call) {
  const std::string passphrase = call.arg<std::string>("passphrase");
  SyncWiring w;
  try {
    w = wiring(call.app());
  } catch (const Error& e) {
    reject(SyncCommandError::failed("Failed to resolve the app paths", e.message()));
  }
  const auto container = detect_icloud_container();
  if (!container) reject(SyncCommandError::failed("No sync target available", "iCloud container absent"));
  std::optional<sc::SyncCrypto> crypto;
  try {
    // A wrong passphrase raises the saved unlock_attempts count, damaged cloud data does not, and
    // a successful unlock returns it to 0.
    crypto = sync_crypto_state::unlock_with_passphrase(w.data_dir, *container, passphrase);
  } catch (const Error& e) {
    reject(SyncCommandError::map_crypto(e, "Unlock failed"));
  }
  try {
    w.install_engine(call.state().sync_engine, *container, std::move(*crypto));
  } catch (const Error& e) {
    reject(SyncCommandError::failed("Failed to construct the sync engine", e.chain()));
  }
  try {
    mark_joined(w.data_dir);
  } catch (const Error& e) {
    reject(SyncCommandError::failed("Failed to persist sync settings", e.message()));
  }
  start_follow_up(FollowUp::Unlock, call.app(), call.state());
  // The unlock has already taken effect and the follow-up has been started, so a rejection from
  // here concerns only reading the state back.
  try {
    return out(current_setup_state(call.app(), call.state()));
  } catch (const Error& e) {
    reject(SyncCommandError::failed("Failed to read the sync state", e.message()));
  }
}

// Waits for the pass and reports what it did. With sync off, the answer is "disabled" with zero
// rows instead of a rejection.
json sync_now(CommandCall& call) {
  const SyncWiring w = wiring(call.app());
  AppState& state = call.state();
  w.ensure_engine(call.app(), state.sync_engine);
  return out(now_result(run_sync_pass(call.app(), state.sync_engine, *state.db, /*manual=*/true), ""));
}

json force_sync_publish(CommandCall& call) {
  const SyncWiring w = wiring(call.app());
  AppState& state = call.state();
  w.ensure_engine(call.app(), state.sync_engine);
  // Its own result is not part of the answer: the row count and the republished flag describe the
  // ordinary pass that follows.
  run_forced_publish(call.app(), state.sync_engine, *state.db);
  return out(
      now_result(run_sync_pass(call.app(), state.sync_engine, *state.db, /*manual=*/true), "force-published-then-"));
}

}  // namespace handlers
}  // namespace lumadrift::app
