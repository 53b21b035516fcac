#include "agent-core/src/bash_ast/commands.h"

#include "agent-core/src/bash_ast/parse_tree.h"

namespace lumadrift::agent::bash_ast {
namespace {

ShellToken word_token(TSNode n, std::string_view src) {
  std::string_view text = node_text(n, src);
  ShellToken t{ShellToken::Kind::Word, std::string(text), read_static_word(text), ts_node_start_byte(n)};
  return t;
}

bool is_redirect(TSNode n) {
  return node_is(n, "file_redirect") || node_is(n, "heredoc_redirect") || node_is(n, "herestring_redirect");
}

// Nodes whose commands run apart from the reading shell.
bool runs_apart(TSNode n) {
  return node_is(n, "subshell") || node_is(n, "command_substitution") || node_is(n, "process_substitution") ||
         node_is(n, "function_definition") || node_is(n, "pipeline");
}

// A statement followed by "&" runs in the background.
bool backgrounded(TSNode n) {
  TSNode next = ts_node_next_sibling(n);
  return !ts_node_is_null(next) && !ts_node_is_named(next) && node_is(next, "&");
}

CommandWords command_words(TSNode n, std::string_view src, bool nested) {
  CommandWords out;
  out.offset = ts_node_start_byte(n);
  out.end = ts_node_end_byte(n);
  out.nested = nested;
  const bool simple = node_is(n, "command");
  const uint32_t count = ts_node_child_count(n);
  for (uint32_t i = 0; i < count; ++i) {
    TSNode c = ts_node_child(n, i);
    if (is_redirect(c) || node_is(c, "comment")) continue;
    if (simple) {
      if (node_is(c, "command_name") || node_is(c, "variable_assignment") || ts_node_is_named(c)) {
        out.words.push_back(word_token(c, src));
      } else {
        // "$", "==", "=~" stand as argument words of their own.
        const char* field = ts_node_field_name_for_child(n, i);
        if (field && std::strcmp(field, "argument") == 0) out.words.push_back(word_token(c, src));
      }
      continue;
    }
    // declaration_command / unset_command: the keyword, then each operand.
    if (!ts_node_is_named(c) && i != 0) continue;
    out.words.push_back(word_token(c, src));
  }
  return out;
}

}  // namespace

std::optional<CommandList> list_commands(std::string_view command) {
  auto tree = parse_tree(command);
  if (!tree) return std::nullopt;
  TSNode root = ts_tree_root_node(tree->get());
  CommandList out;
  out.has_errors = ts_node_has_error(root);
  // Depth-first, children in order, without recursion.
  std::vector<std::pair<TSNode, bool>> stack{{root, false}};
  while (!stack.empty()) {
    auto [n, nested] = stack.back();
    stack.pop_back();
    bool apart = nested || runs_apart(n) || backgrounded(n);
    bool listed = node_is(n, "command") || node_is(n, "declaration_command") || node_is(n, "unset_command");
    if (!listed && (node_is(n, "variable_assignments") || node_is(n, "variable_assignment"))) {
      // An assignment standing alone changes the shell itself (PATH=.:$PATH).
      TSNode parent = ts_node_parent(n);
      listed = ts_node_is_null(parent) ||
               !(node_is(parent, "command") || node_is(parent, "declaration_command") ||
                 node_is(parent, "variable_assignments") || node_is(parent, "variable_assignment"));
    }
    if (listed) {
      if (node_is(n, "variable_assignments")) {
        CommandWords words{{}, ts_node_start_byte(n), ts_node_end_byte(n), apart};
        for (uint32_t i = 0; i < ts_node_named_child_count(n); ++i)
          words.words.push_back(word_token(ts_node_named_child(n, i), command));
        out.commands.push_back(std::move(words));
      } else if (node_is(n, "variable_assignment")) {
        out.commands.push_back({{word_token(n, command)}, ts_node_start_byte(n), ts_node_end_byte(n), apart});
      } else {
        out.commands.push_back(command_words(n, command, apart));
      }
    }
    for (uint32_t i = ts_node_child_count(n); i-- > 0;) stack.push_back({ts_node_child(n, i), apart});
  }
  return out;
}

}  // namespace lumadrift::agent::bash_ast
