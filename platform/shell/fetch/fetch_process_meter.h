#pragma once
// Holds what the fetch views' pages cost the machine. WebKit's own limit ends a fetch view's page
// process past kFetchViewMemoryLimitMb, but what the page has the network process keep for it
// (stored databases and caches, blobs, bodies it decodes) is counted there, not in the page's
// process. While renders run, the fetch views' page processes and the program's network processes
// are measured from outside every 100 ms (NetworkMemoryLimit judges their sum); past the limit every
// running render fails with the page-memory text and its view's page process is ended, which lets
// the network process free what it held for the page. Main thread only.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/shell/fetch/child_processes.h"
#include "platform/shell/fetch/network_memory_limit.h"

typedef struct _WebKitWebView WebKitWebView;

namespace lumadrift::shell {

class FetchProcessMeter {
 public:
  using Fail = std::function<void(const std::string& message)>;

  static FetchProcessMeter& instance();

  // Called before the fetch views' context starts: the network processes the program has then are
  // the main view's, which are measured but never ended.
  void note_main_view_processes();
  // Measures while `view` renders; `fail` ends its render. Returns the id to forget it by.
  uint64_t watch(WebKitWebView* view, Fail fail);
  void forget(uint64_t id);

 private:
  FetchProcessMeter();
  static int tick(void* self);
  void measure();
  void start_measuring();
  std::vector<NetworkProcessSample> samples();
  void look_for_processes();
  struct Found {
    std::vector<ChildProcess> network, pages;
  };
  void found_processes(Found found);

  struct Watched {
    WebKitWebView* view;
    Fail fail;
  };
  std::map<uint64_t, Watched> watched_;
  uint64_t next_id_ = 1;
  unsigned source_ = 0;
  int rounds_ = 0;
  // Known before the fetch context started; empty: the main view's could not be told apart, and
  // no network process is ever ended.
  std::vector<ChildProcess> main_views_;
  bool main_views_known_ = false;
  std::vector<ChildProcess> main_pages_;  // the main view's page processes then
  std::vector<ChildProcess> processes_;   // the network processes, as the last walk found them
  std::vector<ChildProcess> pages_;       // the fetch views' page processes, as the last walk found them
  bool looking_ = false;                  // a walk is under way
  NetworkMemoryLimit limit_;
};

}  // namespace lumadrift::shell
