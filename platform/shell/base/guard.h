#pragma once
// Bodies of GTK, GLib and WebKit callbacks, and the top level of the shell's worker jobs, run
// inside guarded(): an exception must never unwind into C code or end a worker thread, so it is
// logged here and the callback answers with `fallback` instead.

#include <exception>
#include <string_view>
#include <type_traits>
#include <utility>

namespace lumadrift::shell {

// Logs "<where> failed: <what>"; never throws. `error` is null for an exception of unknown type.
void log_callback_failure(std::string_view where, const std::exception* error) noexcept;

template <typename F, typename R = std::invoke_result_t<F&>>
R guarded(std::string_view where, F&& body, R fallback) noexcept {
  try {
    return body();
  } catch (const std::exception& e) {
    log_callback_failure(where, &e);
  } catch (...) {
    log_callback_failure(where, nullptr);
  }
  return fallback;
}

// Returns false when `body` threw.
template <typename F>
requires std::is_void_v<std::invoke_result_t<F&>>
bool guarded(std::string_view where, F&& body) noexcept {
  try {
    body();
    return true;
  } catch (const std::exception& e) {
    log_callback_failure(where, &e);
  } catch (...) {
    log_callback_failure(where, nullptr);
  }
  return false;
}

}  // namespace lumadrift::shell
