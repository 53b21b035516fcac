#pragma once
// Progress of a long decode, one step at a time (a PDF page, an Office part). In the decoding worker
// each step is reported to the caller, which allows each step a bounded time (limits.h); everywhere
// else the report does nothing. Decoders call report_decode_step between steps, never inside one.

#include <functional>

namespace lumadrift::agent::decode_worker {

// Called at every step; empty: nothing happens. Set once by the worker before its job starts.
void set_decode_step_sink(std::function<void()> sink);

void report_decode_step();

}  // namespace lumadrift::agent::decode_worker
