#include "agent-core/src/bash_ast/analysis.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "agent-core/src/bash_ast/parse_tree.h"
#include "agent-core/src/bash_ast/shell_words.h"

namespace lumadrift::agent::bash_ast {
namespace {

bool is(TSNode n, const char* kind) { return node_is(n, kind); }
std::string_view text_of(TSNode n, std::string_view src) { return node_text(n, src); }

// Depth-first, children in order, without recursion (trees of deeply nested input stay cheap); each
// node with its parent (a null node for the root).
template <typename F>
void visit_all(TSNode root, F&& f) {
  for_each_node(root, std::forward<F>(f));
}

void walk_top_level(TSNode root, CompoundStructure& out) {
  std::vector<TSNode> pending{root};
  while (!pending.empty()) {
    TSNode node = pending.back();
    pending.pop_back();
    for (const Child& child : children(node)) {
      TSNode c = child.node;
      if (is(c, "subshell")) {
        out.has_subshell = true;
      } else if (is(c, "compound_statement")) {
        out.has_command_group = true;
      } else if (is(c, "list")) {
        for (const Child& grandchild : children(c)) {
          TSNode d = grandchild.node;
          if (is(d, "subshell"))
            out.has_subshell = true;
          else if (is(d, "compound_statement"))
            out.has_command_group = true;
          else if (is(d, "list") || is(d, "redirected_statement"))
            pending.push_back(d);
        }
      } else if (is(c, "if_statement") || is(c, "for_statement") || is(c, "case_statement") ||
                 is(c, "while_statement") || is(c, "function_definition") || is(c, "negated_command")) {
        pending.push_back(c);
      } else if (is(c, "redirected_statement")) {
        for (const Child& grandchild : children(c)) {
          TSNode d = grandchild.node;
          if (!is(d, "file_redirect") && !is(d, "heredoc_redirect")) {
            // The statement's body itself is not tested, only what it holds.
            pending.push_back(d);
          }
        }
      }
    }
  }
}

bool is_output_file_redirect(TSNode n, std::string_view src) {
  if (!is(n, "file_redirect")) return false;
  for (const Child& child : children(n)) {
    TSNode c = child.node;
    if (ts_node_is_named(c)) continue;
    std::string_view op = text_of(c, src);
    return op == ">" || op == ">>" || op == ">|" || op == "&>" || op == "&>>";
  }
  return false;
}

bool has_output_child(TSNode n, std::string_view src) {
  for (const Child& child : children(n))
    if (is_output_file_redirect(child.node, src)) return true;
  return false;
}

int heredoc_shape(TSNode heredoc, TSNode parent, std::string_view src) {
  if (ts_node_is_null(parent) || !is(parent, "redirected_statement")) return kRedirectHeredoc;
  TSNode body = ts_node_child_by_field_name(parent, "body", 4);
  if (ts_node_is_null(body) || !is(body, "command")) return kRedirectHeredoc;
  TSNode name = ts_node_child_by_field_name(body, "name", 4);
  if (ts_node_is_null(name)) return kRedirectHeredoc;
  std::string_view program = text_of(name, src);
  if (auto slash = program.rfind('/'); slash != std::string_view::npos) program = program.substr(slash + 1);
  if (program != "cat") return kRedirectHeredoc;
  return has_output_child(parent, src) || has_output_child(heredoc, src) ? kRedirectCatHeredoc : kRedirectHeredoc;
}

struct RedirectWalk {
  std::vector<Redirect> redirects;
  std::vector<Span> heredoc_spans;
  std::vector<Span> opaque_spans;
  std::vector<Span> operator_spans;
  std::vector<Span> newline_spans;
};

Span span_of(TSNode n) { return {ts_node_start_byte(n), ts_node_end_byte(n)}; }

void mark_operator(TSNode n, RedirectWalk& w) {
  for (const Child& child : children(n)) {
    TSNode c = child.node;
    if (!ts_node_is_named(c)) w.operator_spans.push_back(span_of(c));
  }
}

void file_redirect(TSNode n, std::string_view src, RedirectWalk& w) {
  std::optional<std::string_view> op;
  std::optional<TSNode> dest;
  for (const Child& child : children(n)) {
    TSNode c = child.node;
    if (!ts_node_is_named(c)) {
      w.operator_spans.push_back(span_of(c));
      if (!op) op = text_of(c, src);
      continue;
    }
    if (op && !dest && !is(c, "file_descriptor")) dest = c;
  }
  std::optional<std::string> target;
  bool dynamic = false;
  if (dest) {
    // The destination as bash will open it: quotes and escapes removed; anything expanded at run
    // time (other than a leading home folder) leaves it unknown.
    target = read_static_word(text_of(*dest, src));
    if (target && target->empty()) target.reset();
    dynamic = !target;
  }
  int kind = kRedirectOther;
  if (!op)
    kind = kRedirectOther;
  else if (*op == ">")
    kind = kRedirectOut;
  else if (*op == "<")
    kind = kRedirectIn;
  else if (*op == ">>")
    kind = kRedirectAppend;
  else if (*op == ">|")
    kind = kRedirectClobber;
  else if (*op == "&>")
    kind = kRedirectAll;
  else if (*op == "&>>")
    kind = kRedirectAllAppend;
  else if (*op == ">&") {
    bool number = dest && (is(*dest, "number") || text_of(*dest, src) == "-");
    kind = number ? kRedirectDescriptor : kRedirectDupWord;
  } else if (*op == ">&-" || *op == "<&-") {
    kind = kRedirectDescriptor;
  }
  if (kind == kRedirectDescriptor || kind == kRedirectOther) target.reset(), dynamic = false;
  w.redirects.push_back({std::move(target), kind, dynamic, ts_node_start_byte(n),
                         dest ? std::string(text_of(*dest, src)) : std::string()});
}

void heredoc_redirect(TSNode n, TSNode parent, std::string_view src, RedirectWalk& w) {
  mark_operator(n, w);
  w.redirects.push_back({std::nullopt, heredoc_shape(n, parent, src), false, ts_node_start_byte(n)});
  std::optional<uint32_t> start_end, end_start;
  std::optional<Span> body;
  for (const Child& child : children(n)) {
    TSNode c = child.node;
    if (is(c, "heredoc_start"))
      start_end = ts_node_end_byte(c);
    else if (is(c, "heredoc_body"))
      body = span_of(c);
    else if (is(c, "heredoc_end"))
      end_start = ts_node_start_byte(c);
  }
  if (body) {
    w.heredoc_spans.push_back(*body);
    if (start_end) {
      uint32_t to = (body->end == body->start && end_start) ? *end_start : body->start;
      w.newline_spans.push_back({*start_end, std::max<size_t>(*start_end, to)});
    }
  } else if (start_end && end_start) {
    w.newline_spans.push_back({*start_end, std::max(*start_end, *end_start)});
  }
}

// Which bytes the spans cover, so each byte is tested once.
std::vector<bool> coverage(const std::vector<Span>& spans, size_t size) {
  std::vector<bool> out(size, false);
  for (const Span& s : spans)
    for (size_t i = s.start; i < s.end && i < size; ++i) out[i] = true;
  return out;
}

bool is_ascii_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

RedirectAnalysis analyze_redirects(TSNode root, std::string_view src) {
  RedirectWalk w;
  visit_all(root, [&](TSNode n, TSNode parent) {
    if (is(n, "string") || is(n, "comment") || is(n, "raw_string") || is(n, "heredoc_body") || is(n, "ansi_c_string") ||
        is(n, "translated_string")) {
      w.opaque_spans.push_back(span_of(n));
    }
    if (is(n, "heredoc_body") && !ts_node_is_null(parent) && is(parent, "heredoc_redirect") &&
        here_document_expands(parent, src)) {
      // Redirections inside the backquotes of an expanding body write too.
      const size_t start = ts_node_start_byte(n);
      const std::string_view rest = src.substr(start, std::min<size_t>(ts_node_end_byte(parent), src.size()) - start);
      for (const auto& [at, inner] : here_document_backquotes(rest))
        if (auto nested = analyze(inner))
          for (auto r : nested->redirect_analysis.redirects) {
            r.offset = ts_node_start_byte(n) + at;
            w.redirects.push_back(std::move(r));
          }
    }
    if (is(n, "heredoc_redirect"))
      heredoc_redirect(n, parent, src, w);
    else if (is(n, "file_redirect"))
      file_redirect(n, src, w);
    else if (is(n, "herestring_redirect")) {
      mark_operator(n, w);
      w.redirects.push_back({std::nullopt, kRedirectHereString, false, ts_node_start_byte(n)});
    }
  });

  RedirectAnalysis out;
  const std::vector<bool> opaque = coverage(w.opaque_spans, src.size());
  const std::vector<bool> operators = coverage(w.operator_spans, src.size());
  size_t content_end = src.size();
  while (content_end > 0 && (is_ascii_ws(src[content_end - 1]) || src[content_end - 1] == '\v')) --content_end;
  for (size_t i = 0; i < src.size(); ++i) {
    if ((src[i] == '<' || src[i] == '>') && !opaque[i] && !operators[i]) {
      out.stray_angle_bracket = true;
      break;
    }
  }
  for (size_t j = 0; j < src.size() && !out.command_newline; ++j) {
    if (src[j] != '\n' && src[j] != '\r') continue;
    if (opaque[j]) continue;
    if (j + 1 >= content_end) break;
    bool continuation = j >= 1 && src[j - 1] == '\\' && (j == 1 || is_ascii_ws(src[j - 2]));
    if (continuation) continue;
    bool header = false;
    for (const Span& s : w.newline_spans) {
      if (j < s.start || j >= s.end) continue;
      bool blank = true;
      for (size_t m = j + 1; m < s.end && m < src.size(); ++m)
        if (src[m] != '\t' && src[m] != '\n' && src[m] != '\r' && src[m] != ' ') blank = false;
      if (blank) header = true;
    }
    if (!header) out.command_newline = true;
  }
  out.redirects = std::move(w.redirects);
  out.heredoc_spans = std::move(w.heredoc_spans);
  return out;
}

bool unreadable_word(TSNode w, std::string_view src) {
  if (!is(w, "word") && !is(w, "number")) return true;
  for (char c : text_of(w, src))
    if (c == '"' || c == '$' || c == '\'' || c == '*' || c == '?' || c == '[' || c == '\\' || c == '`' || c == '{')
      return true;
  return false;
}

bool command_name_unreadable(TSNode cmd, std::string_view src) {
  std::vector<TSNode> words;
  for (const Child& child : children(cmd)) {
    if (child.field && std::strcmp(child.field, "name") == 0)
      words.insert(words.begin(), child.node);
    else if (child.field && std::strcmp(child.field, "argument") == 0)
      words.push_back(child.node);
  }
  bool first = true;
  for (TSNode w : words) {
    if (is(w, "command_name")) {
      if (ts_node_named_child_count(w) == 0) return true;
      w = ts_node_named_child(w, 0);
    }
    if (unreadable_word(w, src)) return true;
    std::string_view t = text_of(w, src);
    if (!first && t.starts_with("-")) continue;
    if (t == "builtin" || t == "command") {
      first = false;
      continue;
    }
    return false;
  }
  return false;
}

}  // namespace

std::optional<AstAnalysis> analyze(std::string_view command) {
  auto tree = parse_tree(command);
  if (!tree) return std::nullopt;
  TSNode root = ts_tree_root_node(tree->get());

  AstAnalysis a;
  a.has_errors = ts_node_has_error(root);
  walk_top_level(root, a.compound);
  bool operators = false;
  visit_all(root, [&](TSNode n, TSNode) {
    if (is(n, "command_substitution"))
      a.has_command_substitution = true;
    else if (is(n, "process_substitution"))
      a.has_process_substitution = true;
    else if (is(n, "expansion"))
      a.has_expansion = true;
    if (is(n, "list") || is(n, "&&") || is(n, "||") || is(n, ";")) operators = true;
    if (is(n, "raw_string") || is(n, "ansi_c_string"))
      a.single_quoted.push_back(span_of(n));
    else if (is(n, "string") || is(n, "translated_string"))
      a.double_quoted.push_back(span_of(n));
    else if (is(n, "comment"))
      a.comments.push_back(span_of(n));
    if (!a.unreadable_command_name && is(n, "command") && command_name_unreadable(n, command))
      a.unreadable_command_name = true;
  });
  a.has_operators = operators;
  a.redirect_analysis = analyze_redirects(root, command);
  return a;
}

}  // namespace lumadrift::agent::bash_ast
