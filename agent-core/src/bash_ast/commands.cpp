#include "agent-core/src/bash_ast/commands.h"

#include <algorithm>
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
  return node_is(n, Sym::file_redirect) || node_is(n, Sym::heredoc_redirect) || node_is(n, Sym::herestring_redirect);
}

// Nodes whose commands run apart from the reading shell.
bool runs_apart(TSNode n) {
  return node_is(n, Sym::subshell) || node_is(n, Sym::command_substitution) || node_is(n, Sym::process_substitution) ||
         node_is(n, Sym::function_definition) || node_is(n, Sym::pipeline);
}

CommandWords command_words(TSNode n, std::string_view src, bool nested) {
  CommandWords out;
  out.offset = ts_node_start_byte(n);
  out.end = ts_node_end_byte(n);
  out.nested = nested;
  const bool simple = node_is(n, Sym::command);
  bool first = true;
  for_each_child(n, [&](const Child& child) {
    TSNode c = child.node;
    const bool is_first = first;
    first = false;
    if (is_redirect(c) || node_is(c, Sym::comment)) return;
    if (simple) {
      // Unnamed nodes only as arguments: "$", "==", "=~" stand as argument words of their own.
      if (ts_node_is_named(c) || child.is(Field::argument)) out.words.push_back(word_token(c, src));
      return;
    }
    // declaration_command / unset_command: the keyword, then each operand.
    if (!ts_node_is_named(c) && !is_first) return;
    out.words.push_back(word_token(c, src));
  });
  return out;
}

// Words written after a redirection's target are the command's arguments ("tee > /dev/null
// ~/.bashrc" runs tee with ~/.bashrc), but the grammar hangs them on the redirection: a file
// redirection's destinations after the first, a here-document's arguments.
void redirect_words(TSNode redirect, std::string_view src, std::vector<ShellToken>& out) {
  if (node_is(redirect, Sym::file_redirect)) {
    bool first = true;
    for_each_child(redirect, [&](const Child& c) {
      if (!c.is(Field::destination)) return;
      if (!first) out.push_back(word_token(c.node, src));
      first = false;
    });
  } else if (node_is(redirect, Sym::heredoc_redirect)) {
    for_each_child(redirect, [&](const Child& c) {
      if (c.is(Field::argument)) out.push_back(word_token(c.node, src));
    });
  }
}

// One node on the path from the root to where the walk stands.
struct Frame {
  TSNode node;
  // Its commands run apart from the reading shell.
  bool apart = false;
  // Where the commands of the child being walked begin in the list: a "&" after that child puts
  // them in the background.
  size_t child_commands = 0;
  // A pipeline's last member, found once when the walk enters the pipeline.
  TSNode last_member{};
  // Where the outermost loop around it starts.
  std::optional<size_t> loop_start;
};

bool is_loop(TSNode n) {
  return node_is(n, Sym::for_statement) || node_is(n, Sym::c_style_for_statement) || node_is(n, Sym::while_statement);
}

// The arguments a command's redirections carry, its own and, when it is the body of a redirected
// statement, the statement's.
// The grammar also hangs a redirection written after a pipeline's last command on the whole
// pipeline; bash gives it (and the words after it) to that last command.
void add_redirect_words(TSNode command, const Frame* parent, const Frame* grandparent, std::string_view src,
                        CommandWords& words) {
  std::vector<ShellToken> extra;
  for_each_child(command, [&](const Child& c) { redirect_words(c.node, src, extra); });
  if (parent && grandparent && node_is(parent->node, Sym::pipeline) && ts_node_eq(parent->last_member, command)) {
    command = parent->node;
    parent = grandparent;
  }
  if (parent && node_is(parent->node, Sym::redirected_statement) &&
      ts_node_eq(ts_node_child_by_field_id(parent->node, field_id(Field::body)), command)) {
    for_each_child(parent->node, [&](const Child& c) {
      if (c.is(Field::redirect)) redirect_words(c.node, src, extra);
    });
  }
  if (extra.empty() || words.words.empty()) return;
  for (auto& t : extra) words.words.push_back(std::move(t));
  std::stable_sort(words.words.begin(), words.words.end(),
                   [](const ShellToken& a, const ShellToken& b) { return a.offset < b.offset; });
}

// A line break between two words of one command, which bash reads as the end of the command: the
// grammar joins the next line's command onto the last command of a pipeline that holds a compound
// command ("for …; done | echo x" + newline + "printf y" gives one command "echo x printf y"),
// without an error node.
bool joins_lines(TSNode command, std::string_view src) {
  bool joined = false;
  std::optional<uint32_t> previous_end;
  for_each_child(command, [&](const Child& c) {
    if (!ts_node_is_named(c.node) || is_redirect(c.node) || node_is(c.node, Sym::comment)) return true;
    const uint32_t start = ts_node_start_byte(c.node);
    if (previous_end && start > *previous_end && start <= src.size())
      for (uint32_t i = *previous_end; i < start && !joined; ++i)
        joined = src[i] == '\n' && (i == 0 || src[i - 1] != '\\');
    previous_end = ts_node_end_byte(c.node);
    return !joined;
  });
  return joined;
}

TSNode last_named_child(TSNode n) {
  TSNode last{};
  for_each_child(n, [&](const Child& c) {
    if (ts_node_is_named(c.node)) last = c.node;
  });
  return last;
}

}  // namespace

std::optional<CommandList> list_commands(std::string_view command) {
  auto tree = parse_tree(command);
  if (!tree) return std::nullopt;
  TSNode root = ts_tree_root_node(tree->get());
  CommandList out;
  out.has_errors = ts_node_has_error(root);

  // Depth-first, children in order, by one cursor: the path from the root holds each node's
  // ancestors, so no node's children are listed to find its parent or what follows it.
  std::vector<Frame> path;
  auto visit = [&](TSNode n) {
    const Frame* parent = path.empty() ? nullptr : &path.back();
    const Frame* grandparent = path.size() >= 2 ? &path[path.size() - 2] : nullptr;
    if (!path.empty()) {
      Frame& up = path.back();
      // "a & b": what the previous child started runs in the background.
      if (!ts_node_is_named(n) && node_is(n, Sym::ampersand))
        for (size_t i = up.child_commands; i < out.commands.size(); ++i) out.commands[i].nested = true;
      up.child_commands = out.commands.size();
    }
    const bool apart = (parent && parent->apart) || runs_apart(n);
    if (node_is(n, Sym::function_definition)) out.defines_function = true;
    if (node_is(n, Sym::for_statement)) {
      // "for NAME in ...": the first named child is the loop's variable.
      bool found = false;
      for_each_child(n, [&](const Child& c) {
        if (found || !ts_node_is_named(c.node)) return;
        found = true;
        out.loop_variables.emplace_back(node_text(c.node, command));
      });
    }
    const size_t first_listed = out.commands.size();
    bool listed = node_is(n, Sym::command) || node_is(n, Sym::declaration_command) || node_is(n, Sym::unset_command);
    if (!listed && (node_is(n, Sym::variable_assignments) || node_is(n, Sym::variable_assignment))) {
      // An assignment standing alone changes the shell itself (PATH=.:$PATH).
      listed = !parent ||
               !(node_is(parent->node, Sym::command) || node_is(parent->node, Sym::declaration_command) ||
                 node_is(parent->node, Sym::variable_assignments) || node_is(parent->node, Sym::variable_assignment));
    }
    if (listed) {
      if (node_is(n, Sym::variable_assignments)) {
        CommandWords words{{}, ts_node_start_byte(n), ts_node_end_byte(n), apart};
        for_each_child(n, [&](const Child& child) {
          if (ts_node_is_named(child.node)) words.words.push_back(word_token(child.node, command));
        });
        out.commands.push_back(std::move(words));
      } else if (node_is(n, Sym::variable_assignment)) {
        out.commands.push_back({{word_token(n, command)}, ts_node_start_byte(n), ts_node_end_byte(n), apart});
      } else {
        CommandWords words = command_words(n, command, apart);
        if (node_is(n, Sym::command)) {
          add_redirect_words(n, parent, grandparent, command, words);
          if (joins_lines(n, command)) out.has_errors = true;
        }
        out.commands.push_back(std::move(words));
      }
    }
    if (node_is(n, Sym::heredoc_body) && parent && node_is(parent->node, Sym::heredoc_redirect) &&
        here_document_expands(parent->node, command)) {
      const size_t body_start = ts_node_start_byte(n);
      // To the end of the here-document: when no delimiter line closes it, the grammar puts the
      // text after the last substitution into its end.
      const std::string_view rest =
          command.substr(body_start, std::min<size_t>(ts_node_end_byte(parent->node), command.size()) - body_start);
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
    // Every command this node added (the node's own, a here-document's) is in the loops around it.
    const std::optional<size_t> loop = parent ? parent->loop_start : std::nullopt;
    for (size_t i = first_listed; loop && i < out.commands.size(); ++i) out.commands[i].loop_start = loop;
    return apart;
  };

  TSTreeCursor cursor = ts_tree_cursor_new(root);
  TSNode current = root;
  bool apart = visit(current);
  while (true) {
    if (ts_tree_cursor_goto_first_child(&cursor)) {
      std::optional<size_t> loop = path.empty() ? std::nullopt : path.back().loop_start;
      if (!loop && is_loop(current)) loop = ts_node_start_byte(current);
      path.push_back({current, apart, out.commands.size(),
                      node_is(current, Sym::pipeline) ? last_named_child(current) : TSNode{}, loop});
    } else {
      bool moved = false;
      while (!(moved = ts_tree_cursor_goto_next_sibling(&cursor))) {
        if (path.empty() || !ts_tree_cursor_goto_parent(&cursor)) break;
        path.pop_back();
      }
      if (!moved) break;
    }
    current = ts_tree_cursor_current_node(&cursor);
    apart = visit(current);
  }
  ts_tree_cursor_delete(&cursor);
  return out;
}

}  // namespace lumadrift::agent::bash_ast
