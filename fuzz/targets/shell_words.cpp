// links: ld_agent ld_app
// Shell words read without running anything: one simple command as the command checks read it, one
// word's literal value, and an MCP server's configured command line split into its words.
#include <cstdint>
#include <string_view>

#include "agent-core/src/bash_ast/shell_words.h"
#include "app/src/mcp/stdio_command.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  lumadrift::agent::bash_ast::tokenize_simple_command(text);
  lumadrift::agent::bash_ast::read_static_word(text);
  lumadrift::app::split_shell_words(text);
  return 0;
}
