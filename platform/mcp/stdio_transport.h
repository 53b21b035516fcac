#pragma once
// The stdio transport: the server is a child process in a process group of its own, one JSON-RPC
// message per line on its standard input and output. Its standard error is read and logged line by
// line (escaped and bounded), so a noisy or hostile child can neither garble our output nor grow
// memory. Closing shuts the child's input, waits briefly for it to leave, then terminates and
// finally kills its whole process group.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/mcp/transport.h"

namespace lumadrift::mcp {

struct StdioCommand {
  std::string program;  // looked up in the child's PATH when it holds no slash
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;  // the child's whole environment
  std::string cwd;
  std::string server_name;  // for log lines
};

struct StdioLimits {
  size_t max_message_bytes = size_t{32} << 20;
  size_t max_logged_stderr_bytes = size_t{1} << 20;
  std::chrono::milliseconds write_limit{30'000};
  std::chrono::milliseconds exit_grace{2'000};
};

// Escapes control characters (as \n, \t, \xNN) and cuts the text to `max_bytes` on a character
// boundary with "..." appended: how text from a server enters our log.
std::string escape_for_log(std::string_view text, size_t max_bytes = 4000);

class OversizedMessage;

// The server's output cut into messages as the transport reads it, up to the end of `fd`: each line
// without its newline (and a carriage return before it), or the kept ends of a line longer than
// `max_line`. False when reading failed.
bool read_server_lines(int fd, size_t max_line, const std::function<void(std::string_view)>& on_line,
                       const std::function<void(const OversizedMessage&)>& on_oversized);

// Ends every stdio server this process started that is still running, as close() does but all at
// once and before returning: their input closed, a short grace, then SIGTERM and SIGKILL of each
// process group. For the end of the program, so that no server outlives it.
void end_stdio_servers();

class StdioTransport final : public Transport {
 public:
  // Starts the child; throws Error with the operating system's text when it cannot be started.
  static std::unique_ptr<StdioTransport> spawn(const StdioCommand& command, StdioLimits limits = {});
  ~StdioTransport() override;

  void start(TransportEvents events) override;
  void send(const nlohmann::json& message) override;
  void close() override;

  int pid() const;

  struct Shared;

 private:
  explicit StdioTransport(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
};

}  // namespace lumadrift::mcp
