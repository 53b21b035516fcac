#pragma once
// How the program ends once the shell's loop has returned. Task, blocking and serial workers may still
// be inside their work, and they use process-wide objects (log call sites, key caches, the word
// segmenter); running static destructors under them would free what they are reading. So the exit
// pass runs first (inside the loop, at the exit event), then the buffered output is flushed and the
// process ends without static destructors or atexit handlers.

namespace lumadrift::app {

// Flushes standard output and standard error (the log files are written unbuffered) and ends the
// process with `status` through `_exit`. Safe from any thread.
[[noreturn]] void end_process(int status);

}  // namespace lumadrift::app
