/*
 * Reads a stream event's index by a checked conversion and, when that fails, tells a non-number
 * from a number outside int's range.
 */
#include "platform/llm/wire/block_index.h"

#include <string>

namespace lumadrift::llm::wire {

int block_index(const Json& event) {
  const auto it = event.find("index");
  if (it == event.end()) return 0;
  if (const auto index = json_integer<int>(*it)) return *index;
  if (!it->is_number()) return it->get<int>();  // throws the usual type error
  throw Json::out_of_range::create(406, "index " + it->dump() + " does not fit an int", &*it);
}

}  // namespace lumadrift::llm::wire
