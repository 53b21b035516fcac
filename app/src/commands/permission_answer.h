#pragma once
// The user's answer to an approval request, the "request" argument of resolve_permission: read with
// the argument records' reader (its texts carry positions), and declared in the page's contract.

#include <string>

#include "agent-core/src/tools/tool_args.h"

namespace lumadrift::app {

struct ResolvePermissionRequest {
  std::string request_id;
  std::string decision;
  bool remember = false;
  static const agent::tools::ArgSchema& schema() {
    static const agent::tools::ArgField fields[] = {
        agent::tools::arg<&ResolvePermissionRequest::request_id>("requestId"),
        agent::tools::arg<&ResolvePermissionRequest::decision>("decision"),
        agent::tools::arg<&ResolvePermissionRequest::remember>("remember", agent::tools::kArgDefault)};
    static const agent::tools::ArgSchema schema{"ResolvePermissionRequest", fields};
    return schema;
  }
};

}  // namespace lumadrift::app
