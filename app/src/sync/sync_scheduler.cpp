/*
 * Runs one long-lived task that sleeps until a trigger arrives or the nearest timer falls due,
 * then turns that event into a Pull or Terminal pass. Window triggers come in through the channel
 * and are handled one at a time on the task, so its due times need no lock. The loop's passes go
 * through run, which readies the engine, notes the cloud file's signature and stamps the pass's
 * end; the probe and the spacing of later pulls rely on those records. run_exit_pass uses none of
 * that state.
 */
#include "app/src/sync/sync_scheduler.h"

#include <algorithm>
#include <random>
#include <system_error>
#include <utility>

#include "agent-core/src/sync/sync_engine.h"
#include "app/src/sync/sync_engine.h"
#include "app/src/sync/sync_pass.h"
#include "platform/log/logger.h"
#include "platform/runtime/cancellation.h"
#include "platform/runtime/runtime.h"
#include "platform/shell/base/app_handle.h"

namespace lumadrift::app {

namespace {
// The name log filters for this part of sync are written against.
[[maybe_unused]] constexpr const char* ld_log_target = "lumadrift_desktop_lib::sync_scheduler";
}  // namespace

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// "20s", or "50ms" for a limit that is not whole seconds.
std::string format_limit(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return fmt::format("{}s", limit.count() / 1000);
  return fmt::format("{}ms", limit.count());
}

// The scheduler task's state; owned by the task alone.
class Scheduler {
 public:
  Scheduler(SyncWiring wiring, shell::AppHandle app, std::shared_ptr<SyncEngineSlot> slot, Database db,
            SchedulerTimings timings, std::shared_ptr<SchedulerClock> clock)
      : wiring_(std::move(wiring)),
        app_(std::move(app)),
        slot_(std::move(slot)),
        db_(std::move(db)),
        timings_(timings),
        clock_(std::move(clock)),
        rotation_(std::random_device{}()) {}

  // The channel is not read until the first pull is over, so a trigger sent during the start-up
  // delay waits in the queue. Both grids begin after that pull.
  void main(runtime::Receiver<SyncTrigger>& triggers) {
    ensure_engine_off_worker(wiring_, app_, slot_);
    clock_->sleep_until(clock_->now() + timings_.startup_delay);
    run(PassKind::Pull);

    const auto start = clock_->now();
    Clock::time_point next_periodic = start + timings_.periodic;
    Clock::time_point next_probe = start + timings_.probe;
    std::optional<SyncTrigger> queued;
    for (;;) {
      std::optional<Clock::time_point> deadline;
      if (pull_due_) deadline = pull_due_;
      if (terminal_due_ && (!deadline || *terminal_due_ < *deadline)) deadline = terminal_due_;
      Clock::time_point wake = std::min(next_periodic, next_probe);
      if (deadline) wake = std::min(wake, *deadline);

      if (!queued) {
        // With something due already, only a trigger that waits meanwhile: it takes its turn beside it.
        auto next = clock_->next_trigger(triggers, wake);
        // Ends the task even if a postponed pull or a Terminal pass is still pending.
        if (next.closed) return;
        queued = next.trigger;
      }
      const auto now = clock_->now();
      const bool periodic_due = next_periodic <= now;
      const bool probe_due = next_probe <= now;
      const bool deadline_due = deadline && *deadline <= now;
      if (!periodic_due && !probe_due && !deadline_due) {
        if (queued) handle(*std::exchange(queued, std::nullopt));
        continue;
      }

      // Whatever fell due, one event per turn, starting at a random kind so that neither a timer nor
      // a queued trigger has priority.
      const int first = static_cast<int>(rotation_() % 4);
      // At least one kind is due here, so a turn handles exactly one. With first = 2 and both a
      // periodic pass and a trigger waiting, kind 2 is passed over and kind 3 takes the trigger;
      // next_periodic has not moved, so the pass is still due on the next turn.
      for (int i = 0; i < 4; ++i) {
        const int kind = (first + i) % 4;
        if (kind == 0 && periodic_due) {
          run(PassKind::Pull);
          // On the grid from the start: a pass's own length does not push the next one back.
          next_periodic = next_on_grid(next_periodic, timings_.periodic, clock_->now());
          break;
        }
        if (kind == 1 && probe_due) {
          // Missed probe ticks are skipped: the next one stays on the grid.
          next_probe = next_on_grid(next_probe, timings_.probe, clock_->now());
          // The tick has already moved on when the pull starts. If a pull begun at 15 s ends at 55
          // s, the 30 s tick is overdue and probes once, and the next is at 60 s.
          if (remote_changed()) pull_if_allowed();
          break;
        }
        if (kind == 2 && deadline_due) {
          on_deadline();
          break;
        }
        if (kind == 3 && queued) {
          handle(*std::exchange(queued, std::nullopt));
          break;
        }
      }
    }
  }

 private:
  void handle(SyncTrigger trigger) {
    switch (trigger) {
      case SyncTrigger::FocusGained:
        terminal_due_.reset();
        pull_if_allowed();
        break;
      case SyncTrigger::FocusLost:
        // A repeated FocusLost keeps the first deadline: handled at 0 s and again at 8 s, the pass
        // stays due at 20 s. FocusGained in between calls it off.
        if (!terminal_due_) terminal_due_ = clock_->now() + timings_.terminal_delay;
        break;
    }
  }

  // Runs one pass at most, Terminal first. A pull due at the same moment does not follow, since
  // run clears pull_due_ after either kind.
  void on_deadline() {
    const auto now = clock_->now();
    if (terminal_due_ && *terminal_due_ <= now) {
      terminal_due_.reset();
      run(PassKind::Terminal);
    } else if (pull_due_ && *pull_due_ <= now) {
      pull_due_.reset();
      run(PassKind::Pull);
    }
  }

  void pull_if_allowed() {
    const auto now = clock_->now();
    // Too soon after a pass, the pull is postponed rather than dropped: with a pass ended at 100 s
    // and focus gained at 106 s, it falls due at 115 s.
    if (last_pass_end_ && now - *last_pass_end_ < timings_.pull_spacing) {
      const auto due = *last_pass_end_ + timings_.pull_spacing;
      if (!pull_due_ || due < *pull_due_) pull_due_ = due;
      return;
    }
    run(PassKind::Pull);
  }

  // An unreadable file counts as unchanged, a readable one with no remembered signature as
  // changed. An older time or a smaller size is a difference too.
  bool remote_changed() const {
    const auto cloud = engine_cloud_dir(slot_);
    if (!cloud) return false;
    const auto signature = artifact_signature(*cloud);
    if (!signature) return false;
    return !snapshot_signature_ || *snapshot_signature_ != *signature;
  }

  // When the pass itself wrote the snapshot, the signature noted before it is out of date; reading
  // it again keeps the next probe from taking the scheduler's own write for a remote change.
  void after_pass(const SyncOutcome& outcome) {
    if (!outcome.republished && outcome.action != "published-initial") return;
    if (const auto cloud = engine_cloud_dir(slot_)) snapshot_signature_ = artifact_signature(*cloud);
  }

  void run(PassKind kind) {
    if (kind == PassKind::Terminal) terminal_due_.reset();
    ensure_engine_off_worker(wiring_, app_, slot_);
    // Read before the pass, so that a file replaced while a pass that publishes nothing is running
    // still shows as changed at the next probe.
    if (const auto cloud = engine_cloud_dir(slot_)) snapshot_signature_ = artifact_signature(*cloud);

    std::optional<SyncOutcome> outcome;
    try {
      if (kind == PassKind::Pull) {
        // Runs on the scheduler task itself with no time limit; timers and triggers wait until it
        // returns.
        outcome = run_sync_pass(app_, slot_, db_, false);
      } else {
        runtime::CancellationToken abandon;
        // The closure has its own copy of the token, so the pointer passed on does not refer to
        // run's local variable.
        auto task = runtime::spawn(
            [app = app_, slot = slot_, db = db_, abandon] { return run_sync_pass(app, slot, db, true, &abandon); });
        std::optional<std::optional<SyncOutcome>> finished;
        clock_->wait_until(clock_->now() + timings_.terminal_limit,
                           [&](std::chrono::nanoseconds limit, const runtime::CancellationToken* wake) {
                             finished = task.join_for(limit, wake);
                             return finished.has_value();
                           });
        if (finished) {
          outcome = *finished;
        } else {
          abandon.cancel();
          LD_LOG_WARN("Terminal sync pass exceeded {}", format_limit(timings_.terminal_limit));
        }
      }
    } catch (const Error& e) {
      LD_LOG_WARN("Sync pass ({}) failed: {}", pass_kind_name(kind), e.chain());
    } catch (const std::exception& e) {
      LD_LOG_WARN("Sync pass ({}) failed: {}", pass_kind_name(kind), e.what());
    }
    if (outcome) after_pass(*outcome);
    // Failed and abandoned passes count as well, so the next pull keeps its distance from them,
    // and an earlier postponed pull is taken as covered.
    last_pass_end_ = clock_->now();
    pull_due_.reset();
  }

  SyncWiring wiring_;
  shell::AppHandle app_;
  std::shared_ptr<SyncEngineSlot> slot_;
  Database db_;
  SchedulerTimings timings_;
  std::shared_ptr<SchedulerClock> clock_;
  std::minstd_rand rotation_;
  std::optional<ArtifactSignature> snapshot_signature_;
  std::optional<Clock::time_point> last_pass_end_;
  std::optional<Clock::time_point> pull_due_;
  std::optional<Clock::time_point> terminal_due_;
};

}  // namespace

std::chrono::steady_clock::time_point next_on_grid(std::chrono::steady_clock::time_point due,
                                                   std::chrono::steady_clock::duration period,
                                                   std::chrono::steady_clock::time_point now) {
  // Keeps a zero period out of the division below.
  if (period <= std::chrono::steady_clock::duration::zero()) return now;
  if (due > now) return due;
  // With due 300 s, period 300 s and now 1250 s, 950 / 300 gives 3, so the result is 300 + 4 * 300
  // = 1500 s. The + 1 puts the tick strictly after now, even when due equals now.
  return due + period * ((now - due) / period + 1);
}

const char* pass_kind_name(PassKind kind) { return kind == PassKind::Pull ? "Pull" : "Terminal"; }

void SyncTriggers::send(SyncTrigger trigger) const {
  if (!sender_.send(trigger)) LD_LOG_DEBUG("Sync scheduler is gone; trigger dropped");
}

std::optional<ArtifactSignature> artifact_signature(const fs::path& cloud_dir) {
  const fs::path file = agent::sync::encrypted_snapshot_name(cloud_dir / "snapshot.db");
  // The error_code overloads report failure without throwing, so a file that vanishes between
  // these calls gives nothing instead of half a signature.
  std::error_code ec;
  const auto status = fs::status(file, ec);
  if (ec || !fs::exists(status)) return std::nullopt;
  const auto modified = fs::last_write_time(file, ec);
  if (ec) return std::nullopt;
  const auto len = fs::file_size(file, ec);
  if (ec) return std::nullopt;
  return ArtifactSignature{modified, static_cast<uint64_t>(len)};
}

std::shared_ptr<SyncTriggers> spawn_sync_scheduler(SyncWiring wiring, const shell::AppHandle& app,
                                                   std::shared_ptr<SyncEngineSlot> slot, Database db,
                                                   SchedulerTimings timings, std::shared_ptr<SchedulerClock> clock) {
  if (!clock) clock = steady_scheduler_clock();
  auto [sender, receiver] = runtime::unbounded<SyncTrigger>();
  runtime::spawn([receiver = std::move(receiver), wiring = std::move(wiring), app, slot = std::move(slot),
                  db = std::move(db), timings, clock = std::move(clock)]() mutable {
    try {
      // The Scheduler is a temporary, destroyed before stopped() is called below, whether main
      // returns or throws. An exception ends scheduling; the task is not restarted.
      Scheduler(std::move(wiring), app, std::move(slot), std::move(db), timings, clock).main(receiver);
    } catch (const std::exception& e) {
      LD_LOG_WARN("Sync scheduler stopped: {}", e.what());
    }
    clock->stopped();
  }).detach();
  return std::make_shared<SyncTriggers>(std::move(sender));
}

void run_exit_pass(const std::shared_ptr<SyncEngineSlot>& slot, const Database& db, const shell::AppHandle& app,
                   std::chrono::milliseconds limit) {
  try {
    // Captures by value, because a timeout ends just the wait: the job may still be running after
    // this function has returned.
    auto job = runtime::spawn_blocking([slot, db, app]() -> std::optional<SyncOutcome> {
      try {
        // The guard lives only inside the try block, so this lock is released before run_sync_pass
        // is given the slot.
        auto guard = slot->lock();
        if (!*guard) return std::nullopt;
      } catch (const runtime::PoisonedError&) {
        return std::nullopt;
      }
      return run_sync_pass(app, slot, db, true);
    });
    auto finished = job.join_for(limit);
    if (!finished) {
      LD_LOG_WARN("Exit sync pass exceeded {}", format_limit(limit));
      return;
    }
    if (*finished) LD_LOG_INFO("Exit sync pass: {}", (*finished)->action);
  } catch (const Error& e) {
    if (e.message().starts_with("sync task join failed")) {
      LD_LOG_WARN("Exit sync task failed: {}", e.chain());
    } else {
      LD_LOG_WARN("Exit sync pass failed: {}", e.chain());
    }
  } catch (const std::exception& e) {
    LD_LOG_WARN("Exit sync task failed: {}", e.what());
  }
}

}  // namespace lumadrift::app
