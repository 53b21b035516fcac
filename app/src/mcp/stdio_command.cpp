/*
 * Turns the stored settings of an MCP server into the description of a child process and opens a
 * client session over its standard input and output. connect_stdio first has the command, folder
 * and environment put together, then spawns the transport and hands it to the session. The word
 * splitter serves launching, folder collection and masking alike, so a change to its quoting rules
 * shifts all three. Masking works on copies made for logs and error texts, while the child gets
 * the real words.
 */
#include "app/src/mcp/stdio_command.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include <fmt/format.h>

#include "app/src/mcp/exception_text.h"
#include "app/src/mcp/manager.h"
#include "platform/base/ascii.h"
#include "platform/base/debug_quote.h"
#include "platform/base/utf8.h"
#include "platform/log/logger.h"
#include "platform/mcp/stdio_transport.h"

namespace lumadrift::app {

namespace amcp = agent::mcp;
using models::McpConfig;

namespace {

constexpr const char* kFallbackPath = "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";

// Quotes each word, so that one argument with a space can be told from two arguments in the log.
std::string list_form(const std::vector<std::string>& words) {
  std::string out = "[";
  for (size_t i = 0; i < words.size(); ++i) {
    if (i) out += ", ";
    out += debug_quote(words[i]);
  }
  return out + "]";
}

// Matches anywhere in the name and in any letter case, so GITHUB_TOKEN and --api-key both count,
// and so does MONKEY.
bool secret_name(const std::string& name) {
  const std::string n = ascii_lower(name);
  for (const char* word :
       {"key", "token", "secret", "password", "passwd", "pwd", "auth", "credential", "bearer", "cookie", "session"}) {
    if (n.find(word) != std::string::npos) return true;
  }
  return false;
}

// Judges by shape alone: 20 characters or more, at least one letter and one digit, and nothing
// outside the set allowed below.
bool token_like(const std::string& word) {
  if (word.size() < 20 || word.find("://") != std::string::npos) return false;
  // Rules out paths and options that would otherwise fit: /opt/node20/bin/server has 22 characters
  // with letters and digits.
  if (word[0] == '/' || word[0] == '.' || word[0] == '~' || word[0] == '-' || word[0] == '@') return false;
  bool digit = false, alpha = false;
  // Unsigned, because isdigit and isalpha are undefined for negative values, which a plain char
  // can hold.
  for (unsigned char c : word) {
    if (std::isdigit(c))
      digit = true;
    else if (std::isalpha(c))
      alpha = true;
    else if (!(c == '_' || c == '-' || c == '.' || c == '+' || c == '/' || c == '=' || c == '~'))
      return false;
  }
  return digit && alpha;
}

std::optional<std::string> home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) return utf8_or_replacement(home);
  // The entry lies in storage owned by the C library, so its folder is copied into a string at
  // once.
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return utf8_or_replacement(pw->pw_dir);
  return std::nullopt;
}

}  // namespace

// Splits by a shell's quoting rules but expands nothing: $HOME stays as written. An unclosed quote
// gives nullopt, while blank text gives an empty list.
std::optional<std::vector<std::string>> split_shell_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  // Tells an empty word from no word: '' sets it and yields one empty argument.
  bool in_word = false;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (in_word) words.push_back(std::exchange(word, {}));
      in_word = false;
      ++i;
    } else if (c == '#' && !in_word) {
      while (i < n && text[i] != '\n') ++i;
    } else if (c == '\\') {
      if (i + 1 >= n) {
        word.push_back('\\');
        in_word = true;
        ++i;
      } else if (text[i + 1] == '\n') {
        // A backslash before a line break vanishes with it, so a word can run on across lines.
        i += 2;
      } else {
        word.push_back(text[i + 1]);
        in_word = true;
        i += 2;
      }
    } else if (c == '\'') {
      auto close = text.find('\'', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      word.append(text.substr(i + 1, close - i - 1));
      // The word stays open after the closing quote, so adjoining parts join: a'b c'd becomes "ab
      // cd".
      in_word = true;
      i = close + 1;
    } else if (c == '"') {
      ++i;
      in_word = true;
      bool closed = false;
      while (i < n) {
        const char d = text[i];
        if (d == '"') {
          closed = true;
          ++i;
          break;
        }
        // Inside double quotes a backslash escapes only the four characters below and a line
        // break. Before anything else it is kept, so \n stays two characters.
        if (d == '\\' && i + 1 < n) {
          const char e = text[i + 1];
          if (e == '$' || e == '`' || e == '"' || e == '\\') {
            word.push_back(e);
            i += 2;
            continue;
          }
          if (e == '\n') {
            i += 2;
            continue;
          }
        }
        word.push_back(d);
        ++i;
      }
      if (!closed) return std::nullopt;
    } else {
      word.push_back(c);
      in_word = true;
      ++i;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

// Returns one word for each input word. The test for = comes before the one for options, so
// --token=abc becomes --token=*** and doesn't mask its neighbour, whereas --token abc masks the
// next word.
std::vector<std::string> masked_words(const std::vector<std::string>& words) {
  std::vector<std::string> out;
  bool mask_next = false;
  for (const auto& w : words) {
    if (mask_next) {
      out.emplace_back("***");
      mask_next = false;
      continue;
    }
    auto eq = w.find('=');
    if (eq != std::string::npos && eq > 0) {
      const std::string name = w.substr(0, eq);
      const std::string value = w.substr(eq + 1);
      out.push_back(secret_name(name) || token_like(value) ? name + "=***" : w);
      continue;
    }
    if (w.size() > 1 && w[0] == '-') {
      mask_next = secret_name(w);
      out.push_back(w);
      continue;
    }
    out.push_back(token_like(w) ? "***" : w);
  }
  return out;
}

std::string masked_command(std::string_view command) {
  auto words = split_shell_words(command);
  if (!words) return token_like(std::string(command)) ? "***" : std::string(command);
  std::string out;
  for (const auto& w : masked_words(*words)) {
    // The original quotes are gone and words are joined by single spaces, so the result is for
    // reading and can't be split back reliably.
    if (!out.empty()) out.push_back(' ');
    out += w;
  }
  return out;
}

std::vector<std::filesystem::path> configured_folders(const McpConfig& config) {
  std::vector<std::string> words;
  if (config.command) {
    // The first word is the program and is skipped, so a folder counts only when it is an
    // argument.
    if (auto split = split_shell_words(*config.command); split && split->size() > 1)
      words.assign(split->begin() + 1, split->end());
  }
  if (config.args) words.insert(words.end(), config.args->begin(), config.args->end());
  std::vector<std::filesystem::path> out;
  for (const auto& word : words) {
    std::filesystem::path path(word);
    // With an error code the check returns false for a path it can't examine, where the other
    // overload would throw.
    std::error_code ec;
    if (path.is_absolute() && std::filesystem::is_directory(path, ec)) out.push_back(path);
  }
  // Unlike the arguments, the configured folder is added without a check that it exists.
  if (config.cwd && std::filesystem::path(*config.cwd).is_absolute()) out.emplace_back(*config.cwd);
  return out;
}

mcp::StdioCommand stdio_command(const McpConfig& config, const std::string& server_name) {
  if (!config.command) throw Error("STDIO transport requires a command");
  const std::string& command = *config.command;
  LD_LOG_INFO("🖥️ Connecting via STDIO: {}", masked_command(command));
  mcp::StdioCommand spec;
  auto words = split_shell_words(command);
  // With fewer than two words, or an unclosed quote, the raw text is the program. "node srv.js"
  // with config argument --x gives program node and arguments srv.js, --x.
  if (words && words->size() >= 2) {
    spec.program = (*words)[0];
    spec.args.assign(words->begin() + 1, words->end());
    LD_LOG_DEBUG("  Parsed executable: {}", spec.program);
    LD_LOG_DEBUG("  Parsed command args: {}", list_form(masked_words(spec.args)));
  } else {
    spec.program = command;
  }
  if (config.args) {
    // Each entry is already one argument and isn't split again, even if it holds spaces.
    for (const auto& a : *config.args) spec.args.push_back(a);
    LD_LOG_DEBUG("  Additional config args: {}", list_form(masked_words(*config.args)));
  }
  if (config.cwd) {
    spec.cwd = *config.cwd;
  } else if (auto home = home_folder()) {
    spec.cwd = *home;
  } else {
    throw Error(
        "No working directory specified and home directory unavailable. Please specify a working directory in the MCP server "
        "configuration.");
  }
  LD_LOG_DEBUG("  Working directory: {}", spec.cwd);
  std::map<std::string, std::string> env;
  const char* own_path = std::getenv("PATH");
  // The fallback applies only when PATH is unset; an empty PATH is passed on as it is.
  env["PATH"] = own_path ? own_path : kFallbackPath;
  LD_LOG_DEBUG("  PATH for child process: {}", env["PATH"]);
  for (const char* name : {"HOME", "USER", "SHELL", "LANG", "LC_ALL", "TERM"}) {
    // A value that isn't valid UTF-8 differs from its repaired copy and is left out.
    if (const char* value = std::getenv(name); value && utf8_or_replacement(value) == value) env[name] = value;
  }
  if (config.env && !config.env->empty()) {
    std::vector<std::string> names;
    for (const auto& [k, v] : *config.env) {
      // Comes after the inherited variables, so a configured value replaces them, PATH included.
      // Only the names go to the log.
      env[k] = v;
      names.push_back(k);
    }
    LD_LOG_INFO("  Applied {} custom env var(s): {}", names.size(), list_form(names));
  } else if (config.env) {
    LD_LOG_INFO("  No custom env vars (empty map)");
  } else {
    LD_LOG_INFO("  No custom env vars configured");
  }
  for (auto& [k, v] : env) spec.env.emplace_back(k, v);
  spec.server_name = server_name;
  return spec;
}

amcp::SessionHandle McpConnectionManager::connect_stdio(const McpConfig& config,
                                                        const amcp::LumaDriftClientHandler& handler,
                                                        const runtime::CancellationToken& token) {
  // Outside the try block, so a configuration error reaches the caller without the transport
  // context. It also ensures that config.command is set before the handler below dereferences it.
  const mcp::StdioCommand spec = stdio_command(config, handler.server_name());
  std::unique_ptr<mcp::StdioTransport> transport;
  try {
    transport = mcp::StdioTransport::spawn(spec);
  } catch (const std::exception& e) {
    throw as_error(e).context(fmt::format("Failed to create STDIO transport for: {}", masked_command(*config.command)));
  }
  LD_LOG_INFO("✅ Created STDIO transport for MCP server");
  try {
    // Ownership of the transport passes to the session here, so it can't be used again in this
    // function.
    return amcp::start_client_session(std::move(transport), handler, config.prefer_2026_protocol.value_or(false),
                                      token);
  } catch (const std::exception& e) {
    throw as_error(e).context("Failed to establish MCP connection via STDIO");
  }
}

}  // namespace lumadrift::app
