#pragma once
// What each word of a command is to its program: a file it reads, a file it writes, a path it
// deletes, a remote destination, code it loads, or plain data. One table per program says it for the
// operands and for the values of its options, attached ("-FPATH", "-t<dir>", "--output=PATH") or
// separate; the grant analysis, the write and deletion targets and the checks of a mode that never
// asks all read the words through it, so they cannot read a command differently.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent-core/src/bash_ast/shell_words.h"
#include "agent-core/src/bash_security/simple_command.h"

namespace lumadrift::agent::bash_security {

// List: a file that names further files the program reads ("tar -T list"), which only the run can tell.
enum class OperandRole { Data, Read, Write, Delete, Network, Code, List };

struct RoledWord {
  // The word, or the value cut out of the word that carries its option ("-F/x" gives "/x").
  bash_ast::ShellToken word;
  OperandRole role = OperandRole::Data;
};

// The roles of one simple command's words; nothing for a program without a table.
std::vector<RoledWord> operand_roles(const SimpleCommand& sc);

// The host an archive name ("host:file", "user@host:file") sends the archive to, as tar, cpio and
// dump read it: a colon before any slash. Nothing for a local name.
std::optional<std::string> archive_host(std::string_view name);

}  // namespace lumadrift::agent::bash_security
