#pragma once
// The shell calls of a turn that were decided but whose results are not in yet, in the order they
// were decided. The sandbox report of a blocked command looks up the call it belongs to here. Two
// identical commands of one turn keep one record each: a record leaves when its own call ends, so
// a report always lands on the call that is running, never on an earlier one with the same text.
//
// Thread rules: any thread; one mutex held for the single list operation.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumadrift::app {

struct BashCall {
  std::optional<std::string> tool_call_id;
  nlohmann::json arguments;
};

class BashCallLedger {
 public:
  void record(std::string command, BashCall call);
  // The earliest open call with this command text, when there is one; the record stays.
  std::optional<BashCall> find(const std::string& command) const;
  // The call's result is in: its record leaves. Calls without an id leave by command order.
  void finish(const std::optional<std::string>& tool_call_id);
  size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, BashCall>> calls_;
};

}  // namespace lumadrift::app
