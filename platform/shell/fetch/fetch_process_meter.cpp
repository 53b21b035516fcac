#include "platform/shell/fetch/fetch_process_meter.h"

#include <unistd.h>

#include <algorithm>

#include <glib.h>
#include <webkit2/webkit2.h>

#include "platform/runtime/runtime.h"
#include "platform/shell/base/guard.h"
#include "platform/shell/base/log.h"
#include "platform/shell/base/main_thread.h"
#include "platform/shell/fetch/fetch_view.h"

namespace lumadrift::shell {
namespace {

// WebKit's network and page processes as the kernel names them (cut at 15 bytes).
constexpr const char* kNetworkProcessName = "WebKitNetworkPr";
constexpr const char* kPageProcessName = "WebKitWebProces";
// How far below the program WebKit's page processes run (through bubblewrap's two processes).
constexpr int kPageProcessDepth = 3;
constexpr unsigned kIntervalMs = 100;
// The children are looked for anew every second measure, so a page process that starts with its
// render is counted within 200 ms; until a walk has answered, the processes known from the last one
// are measured.
constexpr int kWalkEvery = 2;
// A second, after the pages were ended, for a network process to let go of what it held for them.
constexpr int kDrainRounds = 10;

bool contains(const std::vector<ChildProcess>& list, const ChildProcess& process) {
  return std::find(list.begin(), list.end(), process) != list.end();
}

}  // namespace

FetchProcessMeter& FetchProcessMeter::instance() {
  static auto* meter = new FetchProcessMeter();  // immortal, as the views it watches
  return *meter;
}

FetchProcessMeter::FetchProcessMeter() : limit_(uint64_t{kFetchViewMemoryLimitMb} << 20, kDrainRounds) {}

void FetchProcessMeter::note_main_view_processes() {
  main_views_ = child_processes_named(::getpid(), kNetworkProcessName);
  main_pages_ = descendants_named(::getpid(), kPageProcessName, kPageProcessDepth);
  processes_ = main_views_;
  main_views_known_ = !main_views_.empty();
  if (!main_views_known_)
    log(LogLevel::Warn, "🪟 [shell] The main view has no network process yet: no network process will be ended");
}

uint64_t FetchProcessMeter::watch(WebKitWebView* view, Fail fail) {
  const uint64_t id = next_id_++;
  watched_.emplace(id, Watched{view, std::move(fail)});
  start_measuring();
  return id;
}

void FetchProcessMeter::forget(uint64_t id) { watched_.erase(id); }

void FetchProcessMeter::start_measuring() {
  if (source_ != 0) return;
  rounds_ = 0;
  measure();
  source_ = g_timeout_add(kIntervalMs, &FetchProcessMeter::tick, this);
}

int FetchProcessMeter::tick(void* self) {
  auto& meter = *static_cast<FetchProcessMeter*>(self);
  guarded("the fetch views' memory meter", [&] { meter.measure(); });
  if (meter.watched_.empty() && !meter.limit_.draining()) {
    meter.source_ = 0;
    meter.limit_.reset();
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

void FetchProcessMeter::look_for_processes() {
  if (looking_) return;
  looking_ = true;
  // A walk reads every process's stat (several milliseconds on a busy machine): off the main loop.
  runtime::spawn_blocking([this] {
    auto found = guarded(
        "the fetch views' process walk",
        [] {
          return Found{child_processes_named(::getpid(), kNetworkProcessName),
                       descendants_named(::getpid(), kPageProcessName, kPageProcessDepth)};
        },
        Found{});
    post_to_main([this, found = std::move(found)]() mutable {
      looking_ = false;
      found_processes(std::move(found));
    });
  }).detach();
}

void FetchProcessMeter::found_processes(Found found) {
  processes_ = std::move(found.network);
  // Page processes the main view's context did not have when the fetch context started are the
  // fetch views' (one the main view starts again later would be counted too: its renders then end
  // early, never the main view).
  pages_.clear();
  for (const auto& page : found.pages)
    if (!contains(main_pages_, page)) pages_.push_back(page);
  // A main view's process that has gone may have been started again: from now on none can be told
  // from the fetch views' own.
  const bool all_there = std::all_of(main_views_.begin(), main_views_.end(),
                                     [&](const ChildProcess& p) { return contains(processes_, p); });
  if (main_views_known_ && !all_there) {
    main_views_known_ = false;
    log(LogLevel::Warn, "🪟 [shell] The main view's network process ended: no network process will be ended");
  }
}

std::vector<NetworkProcessSample> FetchProcessMeter::samples() {
  if (rounds_++ % kWalkEvery == 0) look_for_processes();
  std::vector<NetworkProcessSample> out;
  for (const auto& process : processes_) {
    if (auto bytes = own_memory(process))
      out.push_back({process, !main_views_known_ || contains(main_views_, process), *bytes});
  }
  for (const auto& page : pages_) {
    if (auto bytes = own_memory(page)) out.push_back({page, true, *bytes, true});
  }
  return out;
}

void FetchProcessMeter::measure() {
  const NetworkMemoryVerdict verdict = limit_.measure(samples(), watched_.size());
  if (verdict.end_renders) {
    log(LogLevel::Warn,
        "🪟 [shell] The fetch views' pages and what the network processes took on for them passed {} MB: ending {} "
        "render(s)",
        kFetchViewMemoryLimitMb, watched_.size());
    const std::string text = fetch_memory_failure();
    // A copy: ending a page runs the view's handlers.
    const auto renders = watched_;
    for (const auto& [id, render] : renders) {
      render.fail(text);
      webkit_web_view_terminate_web_process(render.view);
    }
  }
  for (const auto& process : verdict.to_end) {
    log(LogLevel::Warn, "🪟 [shell] The fetch views' network process {} still holds more than {} MB: ending it",
        process.pid, kFetchViewMemoryLimitMb);
    (void)kill_process(process);
  }
}

}  // namespace lumadrift::shell
