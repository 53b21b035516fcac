/*
 * Holds one process-wide callback, empty until set, and calls it at each reported step; setting
 * another replaces it.
 */
#include "agent-core/src/documents/progress.h"

#include <utility>

namespace lumadrift::agent::decode_worker {
namespace {

std::function<void()>& sink() {
  static std::function<void()> instance;
  return instance;
}

}  // namespace

void set_decode_step_sink(std::function<void()> fn) { sink() = std::move(fn); }

void report_decode_step() {
  if (sink()) sink()();
}

}  // namespace lumadrift::agent::decode_worker
