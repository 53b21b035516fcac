/*
 * Works out which files a sed command's scripts read and write and whether they run programs,
 * without running sed. The arguments are walked first to collect the scripts, from options or else
 * from the first operand; each is then parsed by a reader of its own, and all of them add to one
 * shared result. A reader stops at the first thing it cannot follow: the result is marked
 * unreadable and keeps the effects found up to there.
 */
#include "agent-core/src/bash_security/sed_script.h"

#include <string_view>

namespace lumadrift::agent::bash_security {
namespace {

// Reads one script from left to right; i_ only moves forward and stands at the next unread
// character. Effects are recorded as commands are met, whether or not their addresses would ever
// match a line.
class ScriptReader {
 public:
  ScriptReader(std::string_view script, SedEffects& out) : s_(script), out_(out) {}

  // False when the script holds something this reader does not follow.
  bool read() {
    // One round reads one command. In "1,/x/!d;p" the address takes "1,/x/", the "!" is passed
    // over and d is the command; the next round skips ";" and reads p.
    while (true) {
      skip_separators();
      if (at_end()) return true;
      if (!address()) return false;
      skip_blanks();
      while (peek() == '!') {
        ++i_;
        skip_blanks();
      }
      // An address with no command after it is not followed.
      if (at_end()) return false;
      if (!command(s_[i_++])) return false;
    }
  }

 private:
  bool at_end() const { return i_ >= s_.size(); }
  char peek() const { return at_end() ? '\0' : s_[i_]; }
  void skip_blanks() {
    while (!at_end() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
  }
  void skip_separators() {
    while (!at_end() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == ';')) ++i_;
  }
  // The rest of the line (a file name, text, a command); a backslash-newline continues it.
  std::string rest_of_line() {
    // Only a newline ends the text, so "w out;p" names the file "out;p". The newline itself is
    // left for skip_separators.
    skip_blanks();
    std::string out;
    while (!at_end() && s_[i_] != '\n') {
      if (s_[i_] == '\\' && i_ + 1 < s_.size() && s_[i_ + 1] == '\n') {
        out += '\n';
        i_ += 2;
        continue;
      }
      out += s_[i_++];
    }
    return out;
  }
  // A label or a count: up to ";" or the end of the line.
  void skip_word() {
    while (!at_end() && s_[i_] != ';' && s_[i_] != '\n' && s_[i_] != '}') ++i_;
  }
  // Text up to an unescaped `delim`, escapes kept; false when the line or script ends first.
  bool delimited(char delim) {
    while (!at_end()) {
      // A backslash takes the next character with it: in "a\/b/" the first slash is passed over
      // and the second ends the text. The closing delimiter is consumed.
      char c = s_[i_++];
      if (c == '\\') {
        if (at_end()) return false;
        ++i_;
        continue;
      }
      if (c == delim) return true;
      if (c == '\n' && delim != '\n') return false;
    }
    return false;
  }
  // An address is optional: when none stands here, nothing is consumed and the result is still
  // true.
  bool one_address() {
    char c = peek();
    if (c >= '0' && c <= '9') {
      while (!at_end() && ((s_[i_] >= '0' && s_[i_] <= '9') || s_[i_] == '~')) ++i_;
    } else if (c == '$') {
      ++i_;
    } else if (c == '/') {
      ++i_;
      if (!delimited('/')) return false;
      while (peek() == 'I' || peek() == 'M') ++i_;
    } else if (c == '\\') {
      i_ += 1;
      if (at_end()) return false;
      char delim = s_[i_++];
      if (!delimited(delim)) return false;
      while (peek() == 'I' || peek() == 'M') ++i_;
    }
    return true;
  }
  bool address() {
    if (!one_address()) return false;
    skip_blanks();
    if (peek() == ',') {
      ++i_;
      skip_blanks();
      // Covers a range end counted from its start, as in "/x/,+3p"; the digits are then read as a
      // plain number.
      if (peek() == '+' || peek() == '~') ++i_;
      if (!one_address()) return false;
    }
    return true;
  }
  bool command(char c) {
    switch (c) {
      // A brace counts as a command of its own, so the commands inside a block are read by the
      // same loop as those outside it.
      case '{':
      case '}':
      case '=':
      case 'd':
      case 'D':
      case 'g':
      case 'G':
      case 'h':
      case 'H':
      case 'n':
      case 'N':
      case 'p':
      case 'P':
      case 'x':
      case 'z':
      case 'F': return true;
      case '#':
      // The text is skipped so that its words are not taken for commands. With "a\" and a newline,
      // the line after it belongs to the text as well.
      case 'a':
      case 'i':
      case 'c': rest_of_line(); return true;
      case 'r':
      case 'R': {
        // The file's text goes to the output: it is read like an operand.
        std::string file = rest_of_line();
        if (file.empty()) return false;
        out_.read.push_back(std::move(file));
        return true;
      }
      // The word after these is skipped only up to ";", "}" or a newline, so in "b end;w out" the
      // w is still read.
      case ':':
      case 'b':
      case 't':
      case 'T':
      case 'l':
      case 'L':
      case 'q':
      case 'Q':
      case 'v': skip_word(); return true;
      case 'w':
      case 'W': {
        std::string file = rest_of_line();
        if (file.empty()) return false;
        out_.written.push_back(std::move(file));
        return true;
      }
      case 'e':
        // Only the fact that something runs is kept; the command text is dropped.
        rest_of_line();
        out_.runs_commands = true;
        return true;
      case 'y': {
        if (at_end()) return false;
        char delim = s_[i_++];
        return delimited(delim) && delimited(delim);
      }
      case 's': {
        if (at_end()) return false;
        char delim = s_[i_++];
        // The opening delimiter is already consumed, so pattern and replacement each end at the
        // next one: "s|a|b|w out" leaves "w out" for s_flags.
        if (delim == '\n' || delim == '\\' || !delimited(delim) || !delimited(delim)) return false;
        return s_flags();
      }
      default: return false;
    }
  }
  bool s_flags() {
    while (!at_end()) {
      char f = s_[i_];
      // The ending character is not consumed: read() skips a separator, but has to see "}" or "#"
      // as a command.
      if (f == ';' || f == '\n' || f == '}' || f == ' ' || f == '\t' || f == '#') return true;
      ++i_;
      if (f == 'e') {
        out_.runs_commands = true;
      } else if (f == 'w') {
        // A file name runs to the end of the line, so w is the last flag: "s/a/b/gw out" takes g,
        // then the file "out".
        std::string file = rest_of_line();
        if (file.empty()) return false;
        out_.written.push_back(std::move(file));
        return true;
      } else if (!(f == 'g' || f == 'p' || f == 'i' || f == 'I' || f == 'm' || f == 'M' || (f >= '0' && f <= '9'))) {
        return false;
      }
    }
    return true;
  }

  std::string_view s_;
  SedEffects& out_;
  size_t i_ = 0;
};

void read_script(const bash_ast::ShellToken& word, SedEffects& out) {
  // A word without a literal has text that is not known before the run.
  if (!word.literal) {
    out.unreadable = true;
    return;
  }
  if (!ScriptReader(*word.literal, out).read()) out.unreadable = true;
}

}  // namespace

SedEffects sed_effects(const SimpleCommand& sc) {
  SedEffects out;
  std::vector<bash_ast::ShellToken> scripts;
  bool by_option = false, only_operands = false, sandboxed = false;
  // Builds a word for a script attached to its option, with the same text as raw and literal,
  // placed at the offset of the word that carried it.
  auto made = [](const bash_ast::ShellToken& from, std::string text) {
    return bash_ast::ShellToken{bash_ast::ShellToken::Kind::Word, text, text, from.offset};
  };
  std::vector<const bash_ast::ShellToken*> operands;
  for (size_t k = 0; k < sc.args.size(); ++k) {
    const auto& a = sc.args[k];
    if (!a.literal) {
      // An option whose text is not fixed could be one that brings a script.
      if (!only_operands && a.raw.starts_with("-")) out.unreadable = true;
      operands.push_back(&a);
      continue;
    }
    const std::string& v = *a.literal;
    if (only_operands || v.size() < 2 || v[0] != '-') {
      operands.push_back(&a);
      continue;
    }
    if (v == "--") {
      only_operands = true;
      continue;
    }
    if (v.starts_with("--")) {
      // Three outcomes: nullopt when the word is another option; null when an attached value was
      // already pushed or no word follows; otherwise the next word, which the caller pushes.
      // Taking the next word moves k past it, so it is not read again as an operand.
      auto value = [&](std::string_view name) -> std::optional<const bash_ast::ShellToken*> {
        if (v == name) return k + 1 < sc.args.size() ? &sc.args[++k] : nullptr;
        if (v.starts_with(std::string(name) + "=")) {
          scripts.push_back(made(a, v.substr(name.size() + 1)));
          return nullptr;
        }
        return std::nullopt;
      };
      if (auto e = value("--expression")) {
        by_option = true;
        if (*e) scripts.push_back(**e);
      } else if (value("--file")) {
        by_option = true;
        out.unreadable = true;
      } else if (v == "--sandbox") {
        sandboxed = true;
      }
      continue;
    }
    // A cluster of short options: "-ne SCRIPT", "-nescript", "-i.bak", "-l 80".
    for (size_t c = 1; c < v.size(); ++c) {
      char letter = v[c];
      if (letter == 'e' || letter == 'f') {
        by_option = true;
        std::optional<bash_ast::ShellToken> script;
        if (c + 1 < v.size())
          script = made(a, v.substr(c + 1));
        else if (k + 1 < sc.args.size())
          script = sc.args[++k];
        // The script behind -f lies in a file that is not opened here, so its effects stay
        // unknown.
        if (letter == 'f' || !script)
          out.unreadable = true;
        else
          scripts.push_back(*script);
        break;
      }
      // Without this stop, the e in a suffix such as "-i.save" would be taken for the option -e.
      if (letter == 'i') break;  // the rest is the backup suffix
      if (letter == 'l') {
        // The separate number is skipped, or the 80 of "-l 80" would become the first operand and
        // be read as the script.
        if (c + 1 == v.size()) ++k;
        break;
      }
    }
  }
  // Once an option has given the script, the first operand is an input file instead.
  if (!by_option && !operands.empty()) scripts.push_back(*operands.front());
  for (const auto& s : scripts) read_script(s, out);
  // GNU sed rejects the e, r and w commands under --sandbox, so an empty result is returned,
  // without the unreadable mark.
  if (sandboxed) return {};
  return out;
}

}  // namespace lumadrift::agent::bash_security
