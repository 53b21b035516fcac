/*
 * Keeps the declared tool list and finds a tool's facts in it by exact name. Writers take a mutex
 * and publish a new list through an atomic pointer, which readers load without locking.
 */
#include "agent-core/src/permission/tool_facts.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent-core/src/permission/session_grants.h"

namespace lumadrift::agent::permission {
namespace {

// Its address marks "undeclared": declares_tool_facts compares pointers, so a tool whose declared
// facts equal these defaults still counts as declared.
constexpr PermissionFacts kUndeclared{};

using DeclaredList = std::span<const DeclaredToolFacts>;

// The current list is read without a lock on every judgement; a replaced one stays alive, since a
// judgement on another thread may still be reading it.
struct Declarations {
  std::mutex mutex;
  // Each span has its own allocation, so growing the vector does not move the one `current` points
  // to.
  std::vector<std::unique_ptr<const DeclaredList>> lists;
  std::atomic<const DeclaredList*> current{nullptr};
};

Declarations& declarations() {
  static Declarations declared;
  return declared;
}

}  // namespace

void declare_tool_facts(std::span<const DeclaredToolFacts> tools) {
  Declarations& declared = declarations();
  std::lock_guard lock(declared.mutex);
  declared.lists.push_back(std::make_unique<const DeclaredList>(tools));
  // Stored last, with release order, so a reader that acquires the pointer sees a finished span.
  declared.current.store(declared.lists.back().get(), std::memory_order_release);
}

const PermissionFacts& tool_facts(std::string_view tool) {
  const DeclaredList* list = declarations().current.load(std::memory_order_acquire);
  if (list == nullptr) return kUndeclared;
  for (const DeclaredToolFacts& declared : *list) {
    if (declared.tool == tool && declared.facts != nullptr) return *declared.facts;
  }
  return kUndeclared;
}

bool declares_tool_facts(std::string_view tool) { return &tool_facts(tool) != &kUndeclared; }

std::optional<std::string> fact_text(const nlohmann::json& arguments, std::string_view field) {
  if (field.empty()) return std::nullopt;
  return string_field(arguments, field);
}

}  // namespace lumadrift::agent::permission
