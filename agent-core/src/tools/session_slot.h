#pragma once
// A conversation's shell session slot: at most one session, used by one holder at a time (a running
// command holds it for the whole call). Besides the lock the slot publishes the process group of
// the session it holds, so the exit pass and a conversation's shutdown can end a busy session's
// processes without waiting for the holder.
//
// Thread rules: any thread. The session itself is reached only through a Guard.

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "agent-core/src/process_api/process_group.h"
#include "agent-core/src/tools/bash_session.h"

namespace lumadrift::agent {

class SessionSlot {
 public:
  class Guard {
   public:
    BashSession* get() { return slot_->session_ ? &*slot_->session_ : nullptr; }
    bool empty() const { return !slot_->session_; }
    void put(BashSession session);
    std::optional<BashSession> take();

   private:
    friend class SessionSlot;
    Guard(SessionSlot& slot, std::unique_lock<std::timed_mutex> lock) : slot_(&slot), lock_(std::move(lock)) {}
    SessionSlot* slot_;
    std::unique_lock<std::timed_mutex> lock_;
  };

  static std::shared_ptr<SessionSlot> make() { return std::make_shared<SessionSlot>(); }

  Guard lock();
  std::optional<Guard> try_lock();
  std::optional<Guard> try_lock_for(std::chrono::milliseconds limit);

  // SIGKILL to the process group of the session in the slot, without the lock and without waiting.
  void kill_group_now();

  // Where the session's shell stood after its last command, read without the lock by the permission
  // gate (relative paths of the next command resolve there). No directory before the session's first
  // command or without a session; `lost` when the shell's directory could not be read.
  struct Place {
    std::optional<std::filesystem::path> dir;
    bool lost = false;
    // The session ran a command that may have changed the shell itself.
    bool shell_changed = false;
  };
  Place place() const;
  void publish_place(Place place);

 private:
  std::timed_mutex mutex_;
  std::optional<BashSession> session_;
  std::mutex group_mutex_;
  std::shared_ptr<ProcessGroup> group_;
  mutable std::mutex place_mutex_;
  Place place_;
};

}  // namespace lumadrift::agent
