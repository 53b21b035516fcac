#pragma once
// Posting work to the GLib main loop that owns the windows. Safe from any thread; the work always
// runs later on the main thread, never inside the call.

#include <functional>

namespace lumadrift::shell {

void post_to_main(std::function<void()> work);

// True on the thread that runs the shell's event loop (the thread that built the application).
bool on_main_thread();

// Makes the calling thread the main thread (the builder calls it).
void set_main_thread();

}  // namespace lumadrift::shell
