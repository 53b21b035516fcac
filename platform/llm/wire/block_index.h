#pragma once
// The index a stream event gives the content block or tool call it belongs to.

#include "platform/base/json.h"

namespace lumadrift::llm::wire {

// The event's "index", 0 when it has none. A member that is not an int (a string, a float of 1e103)
// is a JSON error, as any member of the wrong type is: casting such a float to int is undefined.
int block_index(const Json& event);

}  // namespace lumadrift::llm::wire
