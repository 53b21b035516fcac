/*
 * Pins down the role each word of a command gets by parsing command text, asking operand_roles and
 * comparing flat "role:word" strings. Order counts in the comparison: option values come first, as
 * they are met, and plain operands follow, because operand_roles appends those at the end. A
 * second test covers the host taken from an archive name.
 */
#include "agent-core/src/bash_security/operand_roles.h"

#include <gtest/gtest.h>

namespace lumadrift::agent::bash_security {
namespace {

// The words of a command with the role its program's table gives them, "role:word" in order.
std::vector<std::string> roles(std::string_view command) {
  // Indexed by the numeric value of OperandRole, so the names must keep the enum's order from Data
  // to List.
  static constexpr const char* names[] = {"data", "read", "write", "delete", "network", "code", "list"};
  std::vector<std::string> out;
  for (const auto& w : operand_roles(read_simple_command(command)))
    out.push_back(std::string(names[static_cast<int>(w.role)]) + ":" + SimpleCommand::value(w.word));
  return out;
}

TEST(OperandRoles, AttachedValuesAreOperandsLikeSeparateOnes) {
  struct Row {
    std::string command;
    std::vector<std::string> want;
  };
  // In "-aF /k" the a takes no value and F ends the word, so the next word is its value; in
  // "-oout.txt" the value is the rest of the word. chmod's table gives every operand the write
  // role, hence "write:777" for the mode.
  const Row rows[] = {
      {"git commit -F/k", {"read:/k"}},
      {"git commit -aF /k", {"read:/k"}},
      {"git commit --file=/k -m msg", {"read:/k", "data:msg"}},
      {"git diff --output=out.patch", {"write:out.patch"}},
      {"git diff --output=\"$HOME/.bashrc\"", {"write:~/.bashrc"}},
      {"git format-patch -oout HEAD~1", {"write:out"}},
      {"sort -o out.txt in.txt", {"write:out.txt", "read:in.txt"}},
      {"sort -k2 -oout.txt in.txt", {"data:2", "write:out.txt", "read:in.txt"}},
      {"uniq in.txt out.txt", {"read:in.txt", "write:out.txt"}},
      {"ln -st/elsewhere x", {"write:/elsewhere", "read:x"}},
      {"mkdir -m 700 -p a b", {"data:700", "write:a", "write:b"}},
      {"chmod -R 777 link/", {"write:777", "write:link/"}},
      {"grep -f patterns.txt x f", {"read:patterns.txt", "read:x", "read:f"}},
      {"grep -C 3 -e pat f", {"data:3", "data:pat", "read:f"}},
      {"sort -t, -k2 -o out.txt in.txt", {"data:,", "data:2", "write:out.txt", "read:in.txt"}},
      // A compressor that writes to its standard output only reads.
      {"gzip x", {"write:x"}},
      {"gzip -ck x", {"read:x"}},
      {"gzip --stdout x", {"read:x"}},
      // Archives: a colon before any slash is another machine.
      {"tar -xf host:file", {"network:host:file"}},
      {"tar -cfhost:file x", {"network:host:file"}},
      {"tar cf host:a.tar x", {"network:host:a.tar"}},
      {"tar --file=u@host:a.tar -c", {"network:u@host:a.tar"}},
      {"tar -xf ./a:b.tar", {"data:./a:b.tar"}},
      {"tar --force-local -xf a:b.tar", {"data:a:b.tar"}},
      {"tar -cf a.tar -T list", {"data:a.tar", "list:list"}},
      {"cpio -o -Fhost:a.cpio", {"network:host:a.cpio"}},
      // Program files of awk and jq are code.
      {"gawk -f prog.awk -l ext x", {"code:prog.awk", "code:ext"}},
      // Everything after "--" is an operand.
      {"cat -- -F/k", {"read:-F/k"}},
      // No table: nothing said.
      {"frobnicate -F/k x", {}},
  };
  // The rows share this one check, so the command is printed to tell which of them failed; the
  // rows after it still run.
  for (const auto& row : rows) EXPECT_EQ(roles(row.command), row.want) << row.command;
}

// The host ends at the first colon, and a user name before "@" is dropped. A slash ahead of the
// colon, an empty host or no colon at all means a local name.
TEST(OperandRoles, ArchiveHosts) {
  EXPECT_EQ(archive_host("host:file"), "host");
  EXPECT_EQ(archive_host("user@host:/dev/st0"), "host");
  EXPECT_FALSE(archive_host("./a:b"));
  EXPECT_FALSE(archive_host("/x/a:b"));
  EXPECT_FALSE(archive_host(":file"));
  EXPECT_FALSE(archive_host("plain.tar"));
}

}  // namespace
}  // namespace lumadrift::agent::bash_security
