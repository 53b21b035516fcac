#pragma once
// PoisonedError: thrown by MutexSlot::lock() once a holder failed while holding the slot.

#include "platform/base/error.h"

namespace lumadrift::runtime {

class PoisonedError : public Error {
 public:
  PoisonedError() : Error("poisoned") {}
};

}  // namespace lumadrift::runtime
