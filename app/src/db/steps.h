#pragma once
// Process steps of a reply: five kinds (thinking step, search decision, tool call, code execution,
// content block), one table each, every row owned by a message and placed among all steps of its
// message by `display_order`. The `Database` methods live in steps.cpp.

#include <string_view>
#include <vector>

#include "app/src/models/process_step.h"
#include "platform/sqlite/forward.h"

namespace lumadrift::app {

// The live steps of a message of every kind, merged by display order, then creation time, then kind
// (thinking, search decision, tool call, code execution, content block).
std::vector<models::ProcessStep> message_steps(sqlite::Connection& db, std::string_view message_id);

}  // namespace lumadrift::app
