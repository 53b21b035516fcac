#pragma once
// A tool's file-system walk on the blocking pool, bounded by a time limit and by the call's token.
// On a time-out the walk is told to stop and left to finish on its own, so repeated time-outs cannot
// pile up on the pool.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "platform/base/error.h"
#include "platform/runtime/cancellation.h"
#include "platform/runtime/runtime.h"

namespace lumadrift::agent::tools {

struct WalkTexts {
  std::string_view error_prefix;  // "Glob error: "
  std::string_view task_failed;   // "Glob task failed"
  std::string timed_out;          // the whole time-out text after the prefix
};

// `walk` is called as walk(token) -> std::string on the pool. Its Error passes through unchanged;
// any other exception becomes "{prefix}{task_failed}: {what}".
template <class Walk>
std::string run_bounded_walk(Walk walk, std::chrono::milliseconds limit, const runtime::CancellationToken& cancel,
                             const WalkTexts& texts) {
  const runtime::CancellationToken walk_cancel = cancel.child();
  auto task = runtime::spawn_blocking([walk = std::move(walk), walk_cancel] { return walk(walk_cancel); });
  std::optional<std::string> result;
  try {
    result = task.join_for(limit, &cancel);
  } catch (const Error&) {
    throw;
  } catch (const std::exception& e) {
    throw Error(fmt::format("{}{}: {}", texts.error_prefix, texts.task_failed, e.what()));
  }
  if (!result) {
    walk_cancel.cancel();
    task.detach();
    throw Error(fmt::format("{}{}", texts.error_prefix, texts.timed_out));
  }
  return *result;
}

}  // namespace lumadrift::agent::tools
