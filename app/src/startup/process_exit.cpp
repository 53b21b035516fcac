#include "app/src/startup/process_exit.h"

#include <unistd.h>

#include <cstdio>

#include "platform/mcp/stdio_transport.h"

namespace lumadrift::app {

void end_process(int status) {
  // No MCP server this program started outlives it.
  mcp::end_stdio_servers();
  std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace lumadrift::app
