#include "app/src/sync/sync_pass.h"

#include <ctime>
#include <utility>

#include "agent-core/src/sync_crypto/blob.h"
#include "agent-core/src/sync_crypto/error.h"
#include "app/src/search/fts.h"
#include "app/src/skills/reconcile.h"
#include "app/src/skills/sync_hooks.h"
#include "app/src/sync/blob_step.h"
#include "app/src/sync/blob_sync/blob_gc.h"
#include "app/src/sync/blob_sync/blob_upload.h"
#include "app/src/sync/sync_crypto_state/key_state.h"
#include "app/src/sync/sync_engine.h"
#include "app/src/sync/sync_wiring.h"
#include "platform/base/utf8.h"
#include "platform/log/logger.h"
#include "platform/runtime/runtime.h"
#include "platform/shell/base/app_handle.h"

#include <nlohmann/json.hpp>

namespace lumadrift::app {

namespace {
// The name log filters for this part of sync are written against.
[[maybe_unused]] constexpr const char* ld_log_target = "lumadrift_desktop_lib::sync";
}  // namespace

namespace fs = std::filesystem;
namespace sc = agent::sync_crypto;
namespace state = sync_crypto_state;

namespace sync_pass_state {
std::atomic<bool>& skills_pending_fetch() {
  static std::atomic<bool> flag{false};
  return flag;
}
std::atomic<int64_t>& last_blob_gc() {
  static std::atomic<int64_t> at{0};
  return at;
}
}  // namespace sync_pass_state

namespace {

// The message followed by each cause, joined by ": ".
std::string full_text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const Error& e) {
    return e.chain();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

std::optional<sc::SyncCryptoError::Kind> crypto_kind(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const Error& e) {
    return sc::sync_crypto_kind(e);
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<fs::path> data_dir_of(const shell::AppHandle& app) {
  try {
    return app.paths().app_data_dir();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Whether an Auth failure against the group's data means that this key is no longer the group's:
// only with the cloud artifact's header as evidence (another group's slot). Without an engine there
// is nothing to compare, and the engine's own judgement (it reports Auth only for a foreign slot)
// stands.
bool auth_means_rejected_key(const std::exception_ptr& error, const std::shared_ptr<SyncEngineSlot>& slot) {
  const auto key_state = sync::engine_key_state(slot);
  if (!key_state) return true;
  try {
    std::rethrow_exception(error);
  } catch (const Error& e) {
    return state::classify_decrypt_failure(e, key_state->crypto, key_state->cloud_dir) ==
           state::DecryptFailure::KeyRejected;
  } catch (...) {
    return false;
  }
}

// The first `limit` characters (code points) of UTF-8 text, as the settings record keeps them.
std::string truncate_chars(const std::string& text, size_t limit) { return std::string(utf8_prefix(text, limit)); }

struct EngineResult {
  std::optional<SyncOutcome> outcome;
  std::exception_ptr error;
};

// Runs on a blocking worker. Every failure is caught before the slot's guard is released, so an
// engine error never marks the slot broken.
// A pass abandoned while it waited for the engine (another holder kept it past the pass's limit)
// never starts its engine call: nobody waits for its result, and it would run unbounded after its
// deadline.
EngineResult run_engine(const std::shared_ptr<SyncEngineSlot>& slot, bool manual,
                        const std::optional<runtime::CancellationToken>& cancel) {
  EngineResult result;
  try {
    auto guard = slot->lock();
    if (cancel && cancel->is_cancelled()) {
      LD_LOG_INFO("Abandoned sync pass got the engine after its limit; not starting it");
      return result;
    }
    SnapshotSyncEngine* engine = as_snapshot_engine(*guard);
    if (engine == nullptr) return result;
    try {
      result.outcome = engine->with_engine(
          [manual](agent::sync::SyncEngine& e) { return manual ? e.sync_now_manual() : e.sync_now(); });
    } catch (...) {
      result.error = std::current_exception();
    }
  } catch (const runtime::PoisonedError&) {
    result.error = std::make_exception_ptr(Error(kSyncEnginePoisoned));
  }
  return result;
}

void persist_key_chain(const std::shared_ptr<SyncEngineSlot>& slot, const fs::path& data_dir) {
  try {
    auto guard = slot->lock();
    const SnapshotSyncEngine* engine = as_snapshot_engine(*guard);
    if (engine == nullptr || !engine->crypto()) return;
    try {
      state::persist_chain(data_dir, *engine->crypto());
    } catch (const std::exception&) {
      // The next pass writes it again.
    }
  } catch (const runtime::PoisonedError&) {
  }
}

void reconcile_skills_after_pass(const shell::AppHandle& app) {
  auto app_state = app.try_state<AppState>();
  if (!app_state) return;
  try {
    const skills::ReconcileOutcome out = skills::run_skill_reconcile(*app_state, app);
    sync_pass_state::skills_pending_fetch().store(out.deferred > 0);
    if (out.deferred > 0) LD_LOG_INFO("{} synced skill(s) waiting for their files", out.deferred);
    if (out.changed) app.emit("skills-changed", nullptr);
  } catch (const std::exception& e) {
    LD_LOG_WARN("Skill reconcile after sync failed: {}", e.what());
  }
}

void collect_orphan_blobs(const std::shared_ptr<SyncEngineSlot>& slot, const Database& db, const SyncOutcome& outcome) {
  std::optional<fs::path> cloud_dir;
  try {
    auto guard = slot->lock();
    if (const SnapshotSyncEngine* engine = as_snapshot_engine(*guard)) cloud_dir = engine->cloud_dir();
  } catch (const runtime::PoisonedError&) {
  }
  if (!(outcome.republished || outcome.rows_merged > 0) || !cloud_dir) return;
  const int64_t now = std::max<int64_t>(0, static_cast<int64_t>(::time(nullptr)));
  auto& last = sync_pass_state::last_blob_gc();
  int64_t seen = last.load();
  int64_t elapsed = 0;
  if (__builtin_sub_overflow(now, seen, &elapsed)) elapsed = seen > 0 ? INT64_MIN : INT64_MAX;
  if (elapsed <= kBlobGcPeriodSeconds) return;
  if (!last.compare_exchange_strong(seen, now)) return;
  try {
    blob_sync::gc_orphan_blobs(db, *cloud_dir, kBlobGcMinAgeSeconds);
  } catch (const Error& e) {
    LD_LOG_WARN("Blob GC failed: {}", e.chain());
  } catch (const std::exception& e) {
    LD_LOG_WARN("Blob GC failed: {}", e.what());
  }
}

}  // namespace

bool handle_pass_error(const std::exception_ptr& error, const std::shared_ptr<SyncEngineSlot>& slot,
                       const shell::AppHandle& app) {
  const std::string text = full_text(error);
  if (crypto_kind(error) == sc::SyncCryptoError::Kind::Auth && auth_means_rejected_key(error, slot)) {
    LD_LOG_WARN("Sync content key rejected by the cloud artifact: {}", text);
    const auto data_dir = data_dir_of(app);
    if (!data_dir) return true;
    std::shared_ptr<SyncEngine> taken;
    try {
      auto guard = slot->lock();
      taken = std::exchange(*guard, nullptr);
    } catch (const runtime::PoisonedError&) {
    }
    taken.reset();  // closes the engine's connection, outside the lock
    state::enter_needs_unlock(*data_dir);
    app.emit("sync-locked", nullptr);
    return true;
  }
  // A failure that repeats the recorded one (a folder that stays gone, say) was reported already;
  // reporting it again at every scheduled pass would only repeat the same alert.
  const auto data_dir = data_dir_of(app);
  if (data_dir) {
    const auto recorded = state::load_settings(*data_dir).last_pass_error;
    if (recorded && *recorded == truncate_chars(text, state::kMaxPassErrorChars)) {
      LD_LOG_DEBUG("Sync pass failed again: {}", text);
      return false;
    }
  }
  LD_LOG_ERROR("Sync pass failed: {}", text);
  if (data_dir) state::record_pass_error(*data_dir, text);
  app.emit("sync-error", text);
  return false;
}

std::optional<SyncOutcome> run_sync_pass(const shell::AppHandle& app, const std::shared_ptr<SyncEngineSlot>& slot,
                                         const Database& db, bool manual, const runtime::CancellationToken* cancel) {
  try {
    upload_blobs_before_publish(slot, db, app);
  } catch (const std::exception& e) {
    LD_LOG_WARN("Blob upload before sync failed: {}", e.what());
  }

  if (cancel != nullptr && cancel->is_cancelled()) throw Error("sync pass abandoned");
  EngineResult result;
  try {
    std::optional<runtime::CancellationToken> token;
    if (cancel != nullptr) token = *cancel;
    auto task = runtime::spawn_blocking([slot, manual, token] { return run_engine(slot, manual, token); });
    if (cancel == nullptr) {
      result = task.join();
    } else {
      auto finished = task.join_for(std::chrono::hours(24 * 365), cancel);
      if (!finished) throw Error("sync pass abandoned");
      result = std::move(*finished);
    }
  } catch (const Error& e) {
    if (e.message() == "sync pass abandoned") throw;
    throw Error(fmt::format("sync task join failed: {}", e.message()));
  } catch (const std::exception& e) {
    throw Error(fmt::format("sync task join failed: {}", e.what()));
  }
  if (cancel != nullptr && cancel->is_cancelled()) throw Error("sync pass abandoned");

  if (result.error) {
    if (handle_pass_error(result.error, slot, app)) return std::nullopt;
    std::rethrow_exception(result.error);
  }
  if (!result.outcome) return std::nullopt;
  const SyncOutcome outcome = *result.outcome;

  // Nothing below can fail the pass: the engine has done its work.
  try {
    if (const auto data_dir = data_dir_of(app)) persist_key_chain(slot, *data_dir);
    if (const auto data_dir = data_dir_of(app)) state::clear_pass_error(*data_dir);

    if (outcome.rows_merged > 0) {
      LD_LOG_INFO("Sync pulled {} rows", outcome.rows_merged);
      try {
        db::sync_fts_incremental(db);
      } catch (const std::exception& e) {
        LD_LOG_WARN("Incremental FTS sync failed: {}", e.what());
      }
      app.emit("sync-merged", outcome.rows_merged);
    } else if (outcome.action == "flushed") {
      LD_LOG_INFO("Sync flushed pending local writes");
    }

    if (outcome.rows_merged > 0 || sync_pass_state::skills_pending_fetch().load()) reconcile_skills_after_pass(app);
    collect_orphan_blobs(slot, db, outcome);
  } catch (const std::exception& e) {
    LD_LOG_WARN("Sync after-pass step failed: {}", e.what());
  }
  return outcome;
}

void terminal_publish(const std::shared_ptr<SyncEngineSlot>& slot) {
  std::exception_ptr failure;
  try {
    failure = runtime::spawn_blocking([slot]() -> std::exception_ptr {
                try {
                  auto guard = slot->lock();
                  SnapshotSyncEngine* engine = as_snapshot_engine(*guard);
                  if (engine == nullptr) return nullptr;
                  try {
                    engine->with_engine([](agent::sync::SyncEngine& e) { e.publish(); });
                  } catch (...) {
                    return std::current_exception();
                  }
                } catch (const runtime::PoisonedError&) {
                }
                return nullptr;
              }).join();
  } catch (const std::exception& e) {
    LD_LOG_WARN("Terminal sync publish task failed: {}", e.what());
    return;
  }
  if (failure) LD_LOG_WARN("Terminal sync publish failed: {}", full_text(failure));
}

namespace sync {
bool cloud_rejects_key(const EngineKeyState& key_state) {
  return state::classify_decrypt_failure(sc::SyncCryptoError::auth(), key_state.crypto, key_state.cloud_dir) ==
         state::DecryptFailure::KeyRejected;
}
}  // namespace sync

void install_skill_sync_hooks() {
  skills::SkillSyncHooks hooks;
  hooks.blob_access = [](const AppState& app_state) -> std::optional<skills::BlobAccess> {
    if (!app_state.sync_engine) return std::nullopt;
    auto key_state = sync::engine_key_state(app_state.sync_engine);
    if (!key_state) return std::nullopt;
    skills::BlobAccess access;
    access.sync_folder = key_state->cloud_dir;
    access.decrypt = [key_state = std::move(*key_state)](std::string_view id, std::string_view bytes) {
      try {
        const sc::Bytes plain =
            sc::decrypt_blob(key_state.crypto.content_key(), id,
                             std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
        return std::string(plain.begin(), plain.end());
      } catch (const sc::SyncCryptoError& e) {
        // A blob that does not open counts against the key only when the cloud artifact shows that
        // the group's key has changed; otherwise it is one damaged file and the key is kept.
        const bool key_level =
            e.kind() == sc::SyncCryptoError::Kind::Corrupt || e.kind() == sc::SyncCryptoError::Kind::Auth;
        if (key_level && sync::cloud_rejects_key(key_state)) throw skills::BlobCorrupt(e.message());
        throw;
      }
    };
    return access;
  };
  hooks.enter_needs_unlock = [](const fs::path& data_dir) { state::enter_needs_unlock(data_dir); };
  skills::set_skill_sync_hooks(std::move(hooks));
}

}  // namespace lumadrift::app
