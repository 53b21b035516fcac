#pragma once
// The judgement over what the fetch views' pages cost while they render: their own page processes,
// counted whole, and what WebKit's network processes took on for them. The fetch views' pages are
// served by a network process that WebKit chooses, and it may be the main view's own: what counts
// of a network process is what it grew by since the renders began (from the lowest figure seen
// since, so what a finished page let go is not credited to the next one). When the sum passes the
// limit for each render running, every running render ends; when, once their pages are gone, a
// network process that only the fetch views use still grew by more than the limit, it is ended too
// (WebKit starts another for the next page). The main view's processes are only ever measured.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "platform/shell/fetch/child_processes.h"

namespace lumadrift::shell {

struct NetworkProcessSample {
  ChildProcess process;
  bool main_views = false;  // serves the main view: never ended
  uint64_t bytes = 0;
  bool page = false;  // a fetch view's page process: counted whole, ended through its view
};

struct NetworkMemoryVerdict {
  bool end_renders = false;
  std::vector<ChildProcess> to_end;
};

class NetworkMemoryLimit {
 public:
  // `drain_rounds`: the measures a process gets, after the renders were ended, to let go.
  NetworkMemoryLimit(uint64_t limit, int drain_rounds) : limit_(limit), drain_rounds_(drain_rounds) {}

  // One measure of every network process and fetch page process, while `renders` run or while an
  // excess drains (none run). Each running render brings the limit's worth of room: pages fetched
  // side by side are not ended for what they need together, one page never gets more than its own.
  NetworkMemoryVerdict measure(const std::vector<NetworkProcessSample>& samples, size_t renders);
  // Whether an excess is still draining: the measures go on without renders.
  bool draining() const { return drain_left_ > 0; }
  // No render runs and nothing drains: the next render measures from its own start.
  void reset() { lowest_.clear(); }

 private:
  uint64_t growth(const NetworkProcessSample& sample);

  const uint64_t limit_;
  const int drain_rounds_;
  int drain_left_ = 0;
  std::map<pid_t, std::pair<ChildProcess, uint64_t>> lowest_;
};

}  // namespace lumadrift::shell
