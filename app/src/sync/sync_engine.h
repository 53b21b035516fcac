#pragma once
// The sync engine: exists only while sync is set up, in the state's sync-engine slot.

#include <string>

namespace lumadrift::app {

class SyncEngine {
 public:
  virtual ~SyncEngine() = default;
  // One sync pass over the shared folder; a one-line summary of what it did. Throws Error.
  virtual std::string run_pass() = 0;
};

}  // namespace lumadrift::app
