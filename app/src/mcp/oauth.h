#pragma once
// One OAuth authorisation begun by `start_mcp_oauth` and not finished yet, kept per server id in
// the state's pending-authorisation map until `complete_mcp_oauth` takes it.

#include <string>

namespace lumadrift::app {

struct PendingOAuthState {
  std::string server_id;
  std::string redirect_uri;
};

}  // namespace lumadrift::app
