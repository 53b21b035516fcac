#pragma once
// Commands run through the dispatcher as the page runs them, for tests: the answer envelope
// {"ok", "value" | "error"} is awaited while the GLib main context turns, so commands that answer
// from the main loop answer here too.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <glib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/src/commands/dispatcher.h"
#include "platform/shell/base/app_handle.h"

namespace lumadrift::app::testing {

// The envelope, or {"ok": false, "error": "no answer"} when none came within `limit`.
inline nlohmann::json invoke_command(shell::AppHandle& app, const std::string& command,
                                     nlohmann::json args = nlohmann::json::object(),
                                     std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto envelope = std::make_shared<std::optional<std::string>>();
  shell::Responder responder([envelope](std::string text) { *envelope = std::move(text); });
  dispatch(app, shell::Invocation{command, std::make_shared<const nlohmann::json>(std::move(args)), nullptr, "main",
                                  responder});
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!*envelope && std::chrono::steady_clock::now() < until) {
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!*envelope) return nlohmann::json{{"ok", false}, {"error", "no answer"}};
  return nlohmann::json::parse(**envelope);
}

// The answer of a command that must succeed.
inline nlohmann::json command_value(shell::AppHandle& app, const std::string& command,
                                    nlohmann::json args = nlohmann::json::object()) {
  nlohmann::json e = invoke_command(app, command, std::move(args));
  EXPECT_TRUE(e["ok"].get<bool>()) << command << ": " << e.dump();
  return e["value"];
}

// The error text of a command that must fail.
inline std::string command_rejection(shell::AppHandle& app, const std::string& command,
                                     nlohmann::json args = nlohmann::json::object()) {
  nlohmann::json e = invoke_command(app, command, std::move(args));
  EXPECT_FALSE(e["ok"].get<bool>()) << command << ": " << e.dump();
  return e["error"].is_string() ? e["error"].get<std::string>() : e["error"].dump();
}

}  // namespace lumadrift::app::testing
