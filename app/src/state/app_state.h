#pragma once
// The core's one application state object and the generation guard.
//
// `AppState` is built once by the setup hook and handed to the shell as managed state; commands
// receive it by injection. Every member is a shared handle, so a task can keep one member alive
// (a turn keeps the generation registry, the sync scheduler the sync-engine slot) without holding
// the whole state. Members are declared (and so released) in a fixed order.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "app/src/db/database.h"
#include "platform/runtime/cancellation.h"
#include "platform/runtime/mutex_slot.h"
#include "platform/runtime/rw_lock.h"

namespace lumadrift::agent {
class BashSessionManager;
}  // namespace lumadrift::agent
namespace lumadrift::agent::permission {
class SessionGrants;
}  // namespace lumadrift::agent::permission

namespace lumadrift::app {

class McpConnectionManager;
struct PendingOAuthState;
class CapabilitiesCache;
class SyncEngine;
class ApprovalRegistry;
using SessionGrants = agent::permission::SessionGrants;

inline constexpr std::string_view kGenerationRunning = "A generation is already running for this conversation";

// The running model turns, one per conversation: conversation id -> the turn's cancellation token.
//
// Starting a turn checks and registers in one write-locked step, so two sends to one conversation
// can never both start; a finished turn removes only the entry it registered itself, so a newer
// turn's token survives an older turn's clean-up and can always be stopped.
class GenerationRegistry {
 public:
  // Registered by `try_start`; removes its own entry when destroyed (or at `release`).
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&& other) noexcept;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease();

    const runtime::CancellationToken& token() const { return token_; }
    const std::string& conversation_id() const { return conversation_id_; }
    // Removes the entry now if it is still this lease's own.
    void release();
    // Whether release() ran (the turn that holds it has ended).
    bool released() const { return registry_ == nullptr; }

   private:
    friend class GenerationRegistry;
    Lease(std::shared_ptr<GenerationRegistry> registry, std::string conversation_id, uint64_t serial,
          runtime::CancellationToken token);
    std::shared_ptr<GenerationRegistry> registry_;
    std::string conversation_id_;
    uint64_t serial_ = 0;
    runtime::CancellationToken token_;
  };

  // Registers a fresh token for the conversation; throws Error(kGenerationRunning) when one is
  // registered already (a cancelled token that its turn has not removed yet still counts).
  static Lease try_start(const std::shared_ptr<GenerationRegistry>& registry, const std::string& conversation_id);

  bool is_running(const std::string& conversation_id) const;
  // Cancels the conversation's token without removing it; false when none is registered.
  bool cancel(const std::string& conversation_id) const;
  // Takes the conversation's entry out and cancels its token (a deleted conversation).
  bool take_and_cancel(const std::string& conversation_id);
  size_t size() const;

 private:
  struct Entry {
    uint64_t serial;
    runtime::CancellationToken token;
  };
  void remove_if_own(const std::string& conversation_id, uint64_t serial);

  runtime::RwLock<std::unordered_map<std::string, Entry>> entries_;
  std::atomic<uint64_t> next_serial_{1};
};

// The sync engine exists only while sync is set up; its slot remembers a holder that failed.
using SyncEngineSlot = runtime::MutexSlot<std::shared_ptr<SyncEngine>>;
using PendingOAuthMap = runtime::RwLock<std::unordered_map<std::string, std::shared_ptr<PendingOAuthState>>>;
using SessionGrantsMap = runtime::MutexSlot<std::unordered_map<std::string, std::shared_ptr<SessionGrants>>>;

struct AppState {
  std::shared_ptr<Database> db;
  std::shared_ptr<GenerationRegistry> active_generations;
  std::shared_ptr<McpConnectionManager> mcp_manager;
  std::shared_ptr<PendingOAuthMap> pending_oauth;
  std::shared_ptr<agent::BashSessionManager> bash_manager;
  std::shared_ptr<CapabilitiesCache> capabilities;
  std::shared_ptr<SyncEngineSlot> sync_engine;
  std::shared_ptr<ApprovalRegistry> approvals;
  std::shared_ptr<SessionGrantsMap> session_grants;

  // Lets go of the members in declaration order.
  ~AppState();
};

// Fails with kGenerationRunning while the conversation has a registered generation; changes nothing.
void ensure_no_generation(const AppState& state, const std::string& conversation_id);

}  // namespace lumadrift::app
