#pragma once
// What the permission gate judges of a call, as each tool declares it beside its argument table:
// how much the tool may change (its tier) and which fields of its arguments object hold the text
// that names a call, the paths it reads and writes, the address it fetches, the shell command the
// shell analysis reads, the MCP server tool whose hints apply, whether a session grant of the tool
// covers it, and what an automatic reviewer is shown of a call. The gate and the reviewer's
// evidence read these fields from the same object the tool's record was read from.

#include <array>
#include <cstdint>
#include <string_view>

namespace lumadrift::agent::tools {

enum class PermissionTier : uint8_t { Read = 0, Write = 1, Exec = 2 };

struct PermissionFacts {
  PermissionTier tier = PermissionTier::Exec;
  // The fields whose texts, joined by `subject_join`, name a call in prompts and logs; the tool's
  // name when none is declared or one is missing.
  std::array<std::string_view, 2> subject{};
  std::string_view subject_join;
  std::string_view reads;      // a path the call reads: a file that may hold secrets is asked about
  std::string_view reads_uri;  // a resource address; a file address is a path the call reads
  std::string_view writes;     // a path the call writes: protected places refuse or ask
  std::string_view fetches;    // a URL the call fetches: a private or local address is asked about
  std::string_view command;    // a shell command, judged by the shell's own analysis
  std::string_view workdir;    // the folder the command runs in
  std::string_view server;     // an MCP server and its tool: the server's hints and grants apply
  std::string_view server_tool;
  bool grant = false;        // a session grant of the tool covers every call of it
  bool question = false;     // the call asks the user itself: nothing to decide
  bool stops_shell = false;  // the call ends a running shell command
  // What a reviewer is shown of a call: these fields in this order, or the whole arguments object
  // when none is listed, unless the call has nothing to show (a tool without fields).
  std::array<std::string_view, 4> review{};
  bool review_nothing = false;
  std::string_view written_text;  // the text a call writes into its file: the reviewer is told its length
};

}  // namespace lumadrift::agent::tools
