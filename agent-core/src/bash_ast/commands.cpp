#include "agent-core/src/bash_ast/commands.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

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

CommandWords command_words(TSNode n, std::string_view src, bool nested) {
  CommandWords out;
  out.offset = ts_node_start_byte(n);
  out.end = ts_node_end_byte(n);
  out.nested = nested;
  const bool simple = node_is(n, "command");
  bool first = true;
  for (const Child& child : children(n)) {
    TSNode c = child.node;
    const bool is_first = first;
    first = false;
    if (is_redirect(c) || node_is(c, "comment")) continue;
    if (simple) {
      if (node_is(c, "command_name") || node_is(c, "variable_assignment") || ts_node_is_named(c)) {
        out.words.push_back(word_token(c, src));
      } else {
        // "$", "==", "=~" stand as argument words of their own.
        if (child.field && std::strcmp(child.field, "argument") == 0) out.words.push_back(word_token(c, src));
      }
      continue;
    }
    // declaration_command / unset_command: the keyword, then each operand.
    if (!ts_node_is_named(c) && !is_first) continue;
    out.words.push_back(word_token(c, src));
  }
  return out;
}

// Words written after a redirection's target are the command's arguments ("tee > /dev/null
// ~/.bashrc" runs tee with ~/.bashrc), but the grammar hangs them on the redirection: a file
// redirection's destinations after the first, a here-document's arguments.
void redirect_words(TSNode redirect, std::string_view src, std::vector<ShellToken>& out) {
  if (node_is(redirect, "file_redirect")) {
    bool first = true;
    for (const Child& c : children(redirect)) {
      if (!c.field || std::strcmp(c.field, "destination") != 0) continue;
      if (!first) out.push_back(word_token(c.node, src));
      first = false;
    }
  } else if (node_is(redirect, "heredoc_redirect")) {
    for (const Child& c : children(redirect))
      if (c.field && std::strcmp(c.field, "argument") == 0) out.push_back(word_token(c.node, src));
  }
}

// The arguments a command's redirections carry, its own and, when it is the body of a redirected
// statement, the statement's.
// The grammar also hangs a redirection written after a pipeline's last command on the whole
// pipeline; bash gives it (and the words after it) to that last command.
void add_redirect_words(TSNode command, TSNode parent, TSNode grandparent, std::string_view src,
                        CommandWords& words) {
  std::vector<ShellToken> extra;
  for (const Child& c : children(command)) redirect_words(c.node, src, extra);
  if (!ts_node_is_null(parent) && node_is(parent, "pipeline") && !ts_node_is_null(grandparent)) {
    auto members = children(parent);
    TSNode last{};
    for (const Child& c : members)
      if (ts_node_is_named(c.node)) last = c.node;
    if (ts_node_eq(last, command)) {
      command = parent;
      parent = grandparent;
    }
  }
  if (!ts_node_is_null(parent) && node_is(parent, "redirected_statement")) {
    bool body = false;
    for (const Child& c : children(parent))
      if (c.field && std::strcmp(c.field, "body") == 0 && ts_node_eq(c.node, command)) body = true;
    if (body)
      for (const Child& c : children(parent))
        if (c.field && std::strcmp(c.field, "redirect") == 0) redirect_words(c.node, src, extra);
  }
  if (extra.empty() || words.words.empty()) return;
  for (auto& t : extra) words.words.push_back(std::move(t));
  std::stable_sort(words.words.begin(), words.words.end(),
                   [](const ShellToken& a, const ShellToken& b) { return a.offset < b.offset; });
}

}  // namespace

std::optional<CommandList> list_commands(std::string_view command) {
  auto tree = parse_tree(command);
  if (!tree) return std::nullopt;
  TSNode root = ts_tree_root_node(tree->get());
  CommandList out;
  out.has_errors = ts_node_has_error(root);
  // Depth-first, children in order, without recursion; each node with its parent and whether a "&"
  // follows it (it runs in the background).
  struct Pending {
    TSNode node;
    TSNode parent;
    TSNode grandparent;
    bool nested;
    bool backgrounded;
  };
  std::vector<Pending> stack{{root, TSNode{}, TSNode{}, false, false}};
  while (!stack.empty()) {
    auto [n, parent, grandparent, nested, backgrounded] = stack.back();
    stack.pop_back();
    bool apart = nested || runs_apart(n) || backgrounded;
    bool listed = node_is(n, "command") || node_is(n, "declaration_command") || node_is(n, "unset_command");
    if (!listed && (node_is(n, "variable_assignments") || node_is(n, "variable_assignment"))) {
      // An assignment standing alone changes the shell itself (PATH=.:$PATH).
      listed = ts_node_is_null(parent) ||
               !(node_is(parent, "command") || node_is(parent, "declaration_command") ||
                 node_is(parent, "variable_assignments") || node_is(parent, "variable_assignment"));
    }
    if (listed) {
      if (node_is(n, "variable_assignments")) {
        CommandWords words{{}, ts_node_start_byte(n), ts_node_end_byte(n), apart};
        for (const Child& child : children(n))
          if (ts_node_is_named(child.node)) words.words.push_back(word_token(child.node, command));
        out.commands.push_back(std::move(words));
      } else if (node_is(n, "variable_assignment")) {
        out.commands.push_back({{word_token(n, command)}, ts_node_start_byte(n), ts_node_end_byte(n), apart});
      } else {
        CommandWords words = command_words(n, command, apart);
        if (node_is(n, "command")) add_redirect_words(n, parent, grandparent, command, words);
        out.commands.push_back(std::move(words));
      }
    }
    if (node_is(n, "heredoc_body") && !ts_node_is_null(parent) && node_is(parent, "heredoc_redirect") &&
        here_document_expands(parent, command)) {
      const size_t body_start = ts_node_start_byte(n);
      // To the end of the here-document: when no delimiter line closes it, the grammar puts the
      // text after the last substitution into its end.
      const std::string_view rest =
          command.substr(body_start, std::min<size_t>(ts_node_end_byte(parent), command.size()) - body_start);
      for (const auto& [at, inner] : here_document_backquotes(rest)) {
        auto nested_list = list_commands(inner);
        if (!nested_list) continue;
        out.has_errors = out.has_errors || nested_list->has_errors;
        for (auto& words : nested_list->commands) {
          // Offsets into the body are approximate (escapes were taken away); they only order.
          words.offset = body_start + at, words.end = body_start + at + inner.size();
          for (auto& w : words.words) w.offset = body_start + at;
          words.nested = true;
          out.commands.push_back(std::move(words));
        }
      }
    }
    auto list = children(n);
    for (size_t i = list.size(); i-- > 0;) {
      const bool before_amp = i + 1 < list.size() && !ts_node_is_named(list[i + 1].node) && node_is(list[i + 1].node, "&");
      stack.push_back({list[i].node, n, parent, apart, before_amp});
    }
  }
  return out;
}

}  // namespace lumadrift::agent::bash_ast
