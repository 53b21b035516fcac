#pragma once
// What a grant of a program covers beyond the program's name: for each program (or program and
// subcommand) that users grant, the options known to be harmless (files to read, formatting, counts)
// and what its operands may be. Everything else a command carries is not covered by the grant: an
// option nobody listed may run code ("tar -I CMD", "git grep --open-files-in-pager=CMD"), so the
// tables allow what is known instead of refusing what is known.
//
// The tables are data: one entry per program, read by one reader.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumadrift::agent::permission {

struct OptionTable {
  // The program's base name, then a space and the subcommand for programs that have them.
  std::string_view key;
  // Options without a value, blank-separated. Short ones may come in clusters ("-la").
  std::string_view flags;
  // Options whose value is data: the next word, or attached ("-n5", "--format=x").
  std::string_view valued;
  // Options whose value, when there is one, is attached only ("-i.bak", "-j4", "-uno").
  std::string_view attached = {};
  // Operands holding "=" set variables of the program ("make CC=x"): not data.
  bool no_assignments = false;
  // "-5" is a count (head, git log).
  bool numeric = false;
  // The first operand may be a cluster of option letters without a dash ("tar xzf a.tar").
  bool old_style = false;
  // Options are whole words with one dash ("find -name"), never clusters.
  bool whole_words = false;
  // No option of the program runs code or assigns a variable, so a word only the run can tell
  // ("$f") is data too; elsewhere such a word might turn out to be an option.
  bool expansions = false;
};

// Every table, in no particular order.
const std::vector<OptionTable>& option_tables();

// The table of a key ("ls", "git diff"), or nothing when no table knows it.
const OptionTable* option_table(std::string_view key);

// A word of a command as the reader sees it: its value when it is literal, else nothing.
using CommandWord = std::optional<std::string>;

// The index of the first word from `from` on that the table does not know to be harmless, or
// nothing when every word is. Without a table every option and every word only the run can tell
// is unknown; plain operands are not.
std::optional<size_t> first_unknown_word(const OptionTable* table, const std::vector<CommandWord>& words, size_t from);

}  // namespace lumadrift::agent::permission
