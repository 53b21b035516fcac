/*
 * Works out which hosts a shell command would connect to, and judges whether a host is loopback or
 * private. detect_egress parses the line into simple commands, steps past runner programs, looks
 * up the base name in a table and lets the entry's Kind decide how operands become destinations.
 * Loopback hosts are dropped and the rest become "program -> host" entries in one string.
 * Throughout, an empty destination list means "connects, but where is unknown", while a missing
 * list means "no connection"; mixing them up would hide a command or report a harmless one.
 */
#include "agent-core/src/permission/egress.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "agent-core/src/bash_security/classify.h"
#include "agent-core/src/bash_security/command_text.h"
#include "agent-core/src/bash_security/operand_roles.h"
#include "agent-core/src/bash_security/simple_command.h"
#include "agent-core/src/permission/url.h"
#include "platform/base/utf8.h"
#include "platform/http/url.h"

namespace lumadrift::agent::permission {
namespace {

using bash_security::SimpleCommand;

// Fetch: a program that reaches the network only with some subcommands (listed below).
enum class Kind { Web, RemoteShell, RemoteCopy, Raw, Fetch };

// The subcommands of a Fetch program that download, upload or run something fetched.
bool fetches(std::string_view program, std::string_view sub) {
  // These count whatever the subcommand is, even when there is none.
  if (program == "npx" || program == "pnpx" || program == "bunx" || program == "uvx" || program == "gh" ||
      program == "glab")
    return true;
  if (program == "git")
    return sub == "clone" || sub == "fetch" || sub == "pull" || sub == "push" || sub == "ls-remote" ||
           sub == "submodule" || sub == "remote" || sub == "archive" || sub == "send-email" || sub == "request-pull";
  if (program == "pip" || program == "pip3" || program == "pipx")
    return sub == "install" || sub == "download" || sub == "wheel" || sub == "run" || sub == "index" || sub == "search";
  if (program == "npm" || program == "pnpm" || program == "yarn")
    return sub == "install" || sub == "i" || sub == "add" || sub == "exec" || sub == "x" || sub == "dlx" ||
           sub == "publish" || sub == "create" || sub == "init" || sub == "update" || sub == "view" || sub == "ci";
  if (program == "docker" || program == "podman")
    return sub == "pull" || sub == "push" || sub == "run" || sub == "build" || sub == "login" || sub == "search";
  // A program given Kind::Fetch in the table also needs a branch above; without one it ends here
  // and is never reported by its table entry.
  return false;
}

struct NetProgram {
  std::string_view name;
  Kind kind;
  // Options whose value is the next word. They are compared as whole words, so "-o out" skips two
  // words, while "-oout" or "--output=out" is a single word and must not skip the one after it. An
  // option missing here would leave its value among the operands, where it could be taken for a
  // host.
  std::vector<std::string_view> with_value;
};

const std::vector<NetProgram>& net_programs() {
  static const std::vector<NetProgram>* const table = new std::vector<NetProgram>{
      {"curl",
       Kind::Web,
       {"-A",
        "-b",
        "-c",
        "-C",
        "-d",
        "-e",
        "-E",
        "-F",
        "-H",
        "-K",
        "-m",
        "-o",
        "-r",
        "-T",
        "-u",
        "-U",
        "-w",
        "-x",
        "-X",
        "-y",
        "-Y",
        "-z",
        "--cacert",
        "--capath",
        "--cert",
        "--config",
        "--connect-timeout",
        "--cookie",
        "--cookie-jar",
        "--data",
        "--data-binary",
        "--data-raw",
        "--data-urlencode",
        "--form",
        "--header",
        "--key",
        "--max-time",
        "--output",
        "--proxy",
        "--range",
        "--referer",
        "--request",
        "--retry",
        "--upload-file",
        "--user",
        "--user-agent",
        "--write-out"}},
      {"wget",
       Kind::Web,
       {"-a", "-A", "-B", "-D", "-e", "-i", "-l", "-o", "-O", "-P", "-Q", "-R", "-t", "-T", "-U", "-w", "-X"}},
      {"http", Kind::Web, {}},
      {"https", Kind::Web, {}},
      {"xh", Kind::Web, {}},
      {"aria2c", Kind::Web, {}},
      {"ssh", Kind::RemoteShell, {"-b", "-c", "-D", "-E", "-e", "-F", "-I", "-i", "-J", "-L", "-l",
                                  "-m", "-O", "-o", "-P", "-p", "-Q", "-R", "-S", "-W", "-w"}},
      {"sftp", Kind::RemoteShell, {"-b", "-c", "-D", "-E", "-e", "-F", "-I", "-i", "-J", "-L", "-l",
                                   "-m", "-O", "-o", "-P", "-p", "-Q", "-R", "-S", "-W", "-w"}},
      {"scp", Kind::RemoteCopy, {}},
      {"rsync", Kind::RemoteCopy, {}},
      {"nc", Kind::Raw, {"-p", "-s", "-w", "-i", "-q", "-X", "-x", "-T", "-I", "-O"}},
      {"ncat", Kind::Raw, {"-p", "-s", "-w", "-i", "-q", "-X", "-x", "-T", "-I", "-O"}},
      {"netcat", Kind::Raw, {"-p", "-s", "-w", "-i", "-q", "-X", "-x", "-T", "-I", "-O"}},
      {"telnet", Kind::Raw, {"-l", "-n", "-b", "-e", "-X"}},
      {"ftp", Kind::Raw, {}},
      {"socat", Kind::Raw, {}},
      {"openssl", Kind::Raw, {"-connect", "-proxy", "-servername", "-cert", "-key", "-CAfile"}},
      {"nslookup", Kind::Raw, {"-port", "-type", "-query"}},
      {"dig", Kind::Raw, {"-p", "-t", "-q", "-x", "-b", "-f", "-k", "-c"}},
      {"host", Kind::Raw, {"-t", "-W", "-c", "-N", "-R"}},
      {"drill", Kind::Raw, {}},
      {"ping", Kind::Raw, {"-c", "-i", "-w", "-W", "-s", "-t", "-I"}},
      {"traceroute", Kind::Raw, {}},
      {"whois", Kind::Raw, {"-h", "-p"}},
      {"lftp", Kind::Raw, {}},
      {"tftp", Kind::Raw, {}},
      {"mosh", Kind::RemoteShell, {}},
      {"git", Kind::Fetch, {}},
      {"gh", Kind::Fetch, {}},
      {"glab", Kind::Fetch, {}},
      {"npx", Kind::Fetch, {}},
      {"pnpx", Kind::Fetch, {}},
      {"bunx", Kind::Fetch, {}},
      {"uvx", Kind::Fetch, {}},
      {"pipx", Kind::Fetch, {}},
      {"pip", Kind::Fetch, {}},
      {"pip3", Kind::Fetch, {}},
      {"npm", Kind::Fetch, {}},
      {"pnpm", Kind::Fetch, {}},
      {"yarn", Kind::Fetch, {}},
      {"docker", Kind::Fetch, {}},
      {"podman", Kind::Fetch, {}},
  };
  return *table;
}

std::string_view strip_quotes(std::string_view w) {
  while (!w.empty() && (w.front() == '\'' || w.front() == '"')) w.remove_prefix(1);
  while (!w.empty() && (w.back() == '\'' || w.back() == '"')) w.remove_suffix(1);
  return w;
}

bool all_digits(std::string_view s) {
  // The empty string is not a number; without that test all_of would accept it.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::array<uint8_t, 4>> ipv4(std::string_view s) {
  std::string t(s);
  in_addr a{};
  // inet_pton needs a terminated string, hence the copy. It takes only the four-part decimal form,
  // so "127.1" gives nothing. The bytes are in network order, which makes out[0] the first part of
  // the address.
  if (inet_pton(AF_INET, t.c_str(), &a) != 1) return std::nullopt;
  std::array<uint8_t, 4> out{};
  std::memcpy(out.data(), &a, 4);
  return out;
}

std::optional<std::array<uint8_t, 16>> ipv6(std::string_view s) {
  std::string t(s);
  in6_addr a{};
  if (inet_pton(AF_INET6, t.c_str(), &a) != 1) return std::nullopt;
  std::array<uint8_t, 16> out{};
  std::memcpy(out.data(), &a, 16);
  return out;
}

// The one table the web fetcher uses too.
bool private_v4(const std::array<uint8_t, 4>& a) { return is_private_ipv4(a.data()); }

bool is_mapped(const std::array<uint8_t, 16>& a) {
  // An IPv4-mapped address is ten zero bytes, two 0xff bytes, then the IPv4 address in bytes 12 to
  // 15.
  for (int i = 0; i < 10; ++i)
    if (a[i] != 0) return false;
  return a[10] == 0xff && a[11] == 0xff;
}

// The host tests below compare only this trimmed, canonical form.
std::string host_core(std::string_view host) { return canonical_host(utf8::trim_white_space(host)); }

std::optional<std::string> url_host(std::string_view word) {
  auto u = http::parse_url(word, http::UrlSchemes::Any);
  if (!u || !u->host) return std::nullopt;
  return u->host;
}

// scp and rsync operands: "host:path", "user@host:path" or a URL; local paths give nothing.
std::optional<std::string> remote_host(std::string_view arg) {
  if (arg.find("://") != std::string_view::npos) return url_host(arg);
  if (arg.starts_with("~") || arg.starts_with(".") || arg.starts_with("/")) return std::nullopt;
  size_t colon = arg.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view before = arg.substr(0, colon);
  if (size_t at = before.rfind('@'); at != std::string_view::npos) before = before.substr(at + 1);
  // A slash before the colon marks a local path such as "dir/a:b". For "u@h:dir" the part before
  // the colon is "u@h", and cutting at the last "@" leaves "h".
  if (before.empty() || before.find('/') != std::string_view::npos) return std::nullopt;
  return std::string(before);
}

}  // namespace

std::optional<std::string> http_host(std::string_view word) {
  std::string host;
  if (word.find("://") != std::string_view::npos) {
    auto h = url_host(word);
    if (!h) return std::nullopt;
    return h;
  }
  std::string_view w = word.substr(0, word.find('/'));
  if (size_t at = w.rfind('@'); at != std::string_view::npos) w = w.substr(at + 1);
  if (w.starts_with("[")) {
    // "[::1]:80" is cut at the closing bracket to "[::1", then loses the opening one, giving
    // "::1".
    std::string_view inner = w.substr(0, w.find(']'));
    while (!inner.empty() && inner.front() == '[') inner.remove_prefix(1);
    host = std::string(inner);
  } else if (size_t colon = w.find(':');
             colon != std::string_view::npos && (colon + 1 == w.size() || all_digits(w.substr(colon + 1)))) {
    host = std::string(w.substr(0, colon));
  } else {
    // An unbracketed "::1" arrives here whole, because what follows its first colon is not all
    // digits and so is not taken for a port.
    host = std::string(w);
  }
  // A bare word counts as a host only if it is localhost, an address or a dotted name, so an
  // operand such as "POST" is not taken for a destination.
  if (host == "localhost" || ipv4(host) || ipv6(host)) return host;
  bool dotted =
      host.find('.') != std::string::npos && std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
      });
  if (dotted) return host;
  return std::nullopt;
}

// Passing a pointer selects the overload that takes raw bytes, so this does not call itself.
bool is_private_ipv6(const std::array<uint8_t, 16>& a) { return permission::is_private_ipv6(a.data()); }

bool is_private_host(std::string_view host) {
  std::string h = host_core(host);
  // An empty host is private here but is not loopback in is_loopback_host, so it gets the stricter
  // answer from both.
  if (h.empty()) return true;
  if (auto v4 = ipv4(h)) return private_v4(*v4);
  if (auto v6 = ipv6(h)) return is_private_ipv6(*v6);
  // Must stay after the address tests: a public IPv6 address has no dot either and would be called
  // private. What is left is a name, and one with a single label, such as "printer", is taken as
  // local.
  if (h == "localhost" || h.find('.') == std::string::npos) return true;
  for (std::string_view suffix : {".local", ".localhost", ".internal", ".lan", ".home.arpa"})
    if (std::string_view(h).ends_with(suffix)) return true;
  return false;
}

bool is_private_url(std::string_view url) {
  auto u = http::parse_url(utf8::trim_white_space(url), http::UrlSchemes::Any);
  // A URL that cannot be parsed or has no host counts as private.
  if (!u || !u->host) return true;
  return is_private_host(*u->host);
}

bool is_loopback_host(std::string_view host) {
  std::string h = host_core(host);
  if (h.empty()) return false;
  if (h == "localhost" || std::string_view(h).ends_with(".localhost")) return true;
  if (auto v4 = ipv4(h)) return (*v4)[0] == 127 || (*v4 == std::array<uint8_t, 4>{0, 0, 0, 0});
  if (auto v6 = ipv6(h)) {
    const auto& a = *v6;
    // With the first 15 bytes zero, a last byte of 1 is "::1" and 0 is "::", the IPv6 counterpart
    // of 0.0.0.0.
    bool zero_prefix = std::all_of(a.begin(), a.begin() + 15, [](uint8_t b) { return b == 0; });
    if (zero_prefix && (a[15] == 0 || a[15] == 1)) return true;
    if (is_mapped(a)) return a[12] == 127 || (a[12] == 0 && a[13] == 0 && a[14] == 0 && a[15] == 0);
  }
  return false;
}

namespace {

// "localhost", "x.localhost", or four decimal parts without leading zeros, as the words write it
// (a URL's host is read in its canonical form: "http://2130706433/" names 127.0.0.1).
bool plain_loopback(std::string_view host, const std::string& words) {
  // IPv6 loopback written in hexadecimal groups ("::1", "0:0:0:0:0:0:0:1"); an embedded IPv4
  // part, a zone or a mapped form is another spelling.
  std::string_view bare = utf8::trim_white_space(host);
  while (bare.starts_with("[")) bare.remove_prefix(1);
  while (bare.ends_with("]")) bare.remove_suffix(1);
  if (bare.find(':') != std::string_view::npos) {
    const bool hex = std::all_of(bare.begin(), bare.end(), [](char c) {
      return c == ':' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
    static constexpr std::array<uint8_t, 16> loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    auto v6 = hex ? ipv6(bare) : std::nullopt;
    // Comparing the parsed bytes makes short and long spellings equal. "::" fails here although
    // is_loopback_host accepts it, so the plain mode reports it.
    return v6 && *v6 == loopback;
  }
  std::string h = host_core(host);
  // The canonical host has to occur literally in the arguments; one that turns into loopback only
  // through canonicalisation stops here.
  if (words.find(h) == std::string::npos) return false;
  if (h == "localhost" || std::string_view(h).ends_with(".localhost")) return true;
  int parts = 0;
  size_t at = 0;
  // The "<=" gives a trailing dot one more, empty part, so "127.0.0.1." is refused. Without that
  // dot, the last step sets at to size + 1 and the loop ends.
  while (at <= h.size()) {
    size_t dot = h.find('.', at);
    if (dot == std::string::npos) dot = h.size();
    std::string_view part = std::string_view(h).substr(at, dot - at);
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
    for (char c : part)
      if (c < '0' || c > '9') return false;
    ++parts;
    at = dot + 1;
  }
  return parts == 4;
}

// Where the options of "xargs" end: the index of the program it runs.
size_t xargs_program_at(const SimpleCommand& sc) {
  static constexpr std::string_view with_value[] = {"-a",         "-d",          "-E",         "-I",
                                                    "-L",         "-n",          "-P",         "-s",
                                                    "--arg-file", "--delimiter", "--max-args", "--max-procs"};
  size_t k = 0;
  // For "-n 1 curl x", "-n" moves k to 1 and its value moves it to 2, the index of "curl". "-n1"
  // is one word and moves k once.
  while (k < sc.args.size() && SimpleCommand::value(sc.args[k]).starts_with("-")) {
    const std::string& v = SimpleCommand::value(sc.args[k]);
    ++k;
    for (auto w : with_value)
      if (v == w) ++k;
  }
  // Can be past the end when the last option lacks its value, so callers must compare with ">="
  // before indexing.
  return k;
}

// Programs that run the one named after them ("busybox wget", "xargs curl") stand aside for it;
// returns the base name of the program that runs.
std::string unwrap_runners(SimpleCommand& sc) {
  std::string base = sc.base_name();
  // Runners may be nested, hence the loop: "busybox xargs -n 1 wget h" becomes "xargs -n 1 wget
  // h", then "wget h". The command is rewritten in place, so program and args afterwards describe
  // the program that really runs.
  while ((base == "busybox" || base == "xargs" || base == "toybox") && !sc.args.empty()) {
    const size_t k = base == "xargs" ? xargs_program_at(sc) : 0;
    // Only options and no program name: the runner itself stays as the program.
    if (k >= sc.args.size()) break;
    sc.program = SimpleCommand::value(sc.args[k]);
    sc.args.erase(sc.args.begin(), sc.args.begin() + static_cast<std::ptrdiff_t>(k + 1));
    base = sc.base_name();
  }
  return base;
}

// An archive on another machine ("tar -f host:file") is reached through a remote shell.
void add_archive_hosts(const SimpleCommand& sc, const std::string& base, std::vector<std::string>& entries) {
  for (const auto& w : bash_security::operand_roles(sc))
    if (w.role == bash_security::OperandRole::Network) {
      auto host = bash_security::archive_host(SimpleCommand::value(w.word));
      // An archive operand marked as remote is reported even when no host can be read from it.
      entries.push_back(base + " -> " + host.value_or("(unknown destination)"));
    }
}

const NetProgram* find_net_program(std::string_view base) {
  const NetProgram* program = nullptr;
  // Base names must be unique in the table: the loop does not stop at a match, so a later
  // duplicate would win.
  for (const auto& p : net_programs())
    if (p.name == base) program = &p;
  return program;
}

// The operands, unquoted, with options and the values they take left out.
std::vector<std::string> positional_args(const SimpleCommand& sc, const NetProgram& program) {
  std::vector<std::string> positional;
  for (size_t i = 0; i < sc.args.size(); ++i) {
    std::string arg(strip_quotes(SimpleCommand::value(sc.args[i])));
    if (arg.empty()) continue;
    if (arg[0] == '-') {
      // For "-o out.json example.com" under curl, "-o" also skips "out.json", leaving
      // "example.com". If the option is the last word, i passes the end and the loop simply
      // finishes.
      if (std::find(program.with_value.begin(), program.with_value.end(), arg) != program.with_value.end()) ++i;
      continue;
    }
    positional.push_back(std::move(arg));
  }
  return positional;
}

// The URLs' hosts, else every operand that reads as a host.
std::vector<std::string> web_destinations(const std::vector<std::string>& positional) {
  std::vector<std::string> destinations;
  for (const auto& a : positional)
    if (a.find("://") != std::string::npos)
      if (auto h = http_host(a)) destinations.push_back(*h);
  // Bare words are a fallback, because a file name such as "out.json" also reads as a dotted host
  // and would be listed beside the real URL.
  if (destinations.empty())
    for (const auto& a : positional)
      if (auto h = http_host(a)) destinations.push_back(*h);
  return destinations;
}

// The first operand: a URL or "[user@]host".
std::vector<std::string> remote_shell_destinations(const std::vector<std::string>& positional) {
  if (positional.empty()) return {};
  // Only the first operand is the host; the words after it are the command to run there. "ssh -p
  // 22 u@h ls" leaves "u@h" and "ls", which gives "h".
  const std::string& a = positional.front();
  if (a.find("://") != std::string::npos) {
    if (auto h = url_host(a)) return {*h};
    return {};
  }
  size_t at = a.rfind('@');
  std::string h = at == std::string::npos ? a : a.substr(at + 1);
  if (h.empty()) return {};
  return {h};
}

std::vector<std::string> remote_copy_destinations(const std::vector<std::string>& positional) {
  std::vector<std::string> destinations;
  for (const auto& a : positional)
    if (auto h = remote_host(a)) destinations.push_back(*h);
  // With no remote operand the list is empty, not missing, so the caller reports an unknown
  // destination.
  return destinations;
}

// Nothing when the subcommand does not reach the network; else the URLs' hosts and "user@host:path".
std::optional<std::vector<std::string>> fetch_destinations(const std::string& base,
                                                           const std::vector<std::string>& positional) {
  // The first operand is taken as the subcommand; the empty string stands for none.
  std::string sub = positional.empty() ? std::string() : positional.front();
  if (!fetches(base, sub)) return std::nullopt;
  std::vector<std::string> destinations;
  for (const auto& a : positional) {
    if (a.find("://") != std::string::npos) {
      if (auto h = url_host(a)) destinations.push_back(*h);
    } else if (auto h = remote_host(a); h && a.find('@') != std::string::npos) {
      // The "@" is required because "app:latest" in a docker command would otherwise read as a
      // host named "app".
      destinations.push_back(*h);
    }
  }
  return destinations;
}

// Nothing when openssl's subcommand makes no connection; else the "-connect" hosts, or for the other
// raw clients the first operand that is not a port.
std::optional<std::vector<std::string>> raw_destinations(const SimpleCommand& sc, const std::string& base,
                                                         const std::vector<std::string>& positional) {
  std::vector<std::string> destinations;
  if (base == "openssl") {
    bool connects = !positional.empty() && (positional.front() == "s_client" || positional.front() == "s_time");
    if (!connects) return std::nullopt;
    // Reads the raw arguments, since positional_args has already dropped the value of "-connect".
    // Stopping one short ignores a final "-connect" without a value. The cut is at the last colon,
    // so "h:443" gives "h" and "[::1]:443" keeps the colons of its address.
    for (size_t k = 0; k + 1 < sc.args.size(); ++k)
      if (SimpleCommand::value(sc.args[k]) == "-connect")
        destinations.push_back(
            SimpleCommand::value(sc.args[k + 1]).substr(0, SimpleCommand::value(sc.args[k + 1]).rfind(':')));
    return destinations;
  }
  for (const auto& a : positional)
    if (!all_digits(a)) {
      // Stops at the first operand that is not a number: "nc h 80" gives "h", while a lone port
      // gives an empty list and so an unknown destination.
      destinations.push_back(a);
      break;
    }
  return destinations;
}

// Where the command connects to; nothing when this use of the program makes no connection.
std::optional<std::vector<std::string>> destinations_of(const SimpleCommand& sc, const std::string& base,
                                                        const NetProgram& program) {
  const std::vector<std::string> positional = positional_args(sc, program);
  switch (program.kind) {
    case Kind::Web: return web_destinations(positional);
    case Kind::RemoteShell: return remote_shell_destinations(positional);
    case Kind::RemoteCopy: return remote_copy_destinations(positional);
    case Kind::Fetch: return fetch_destinations(base, positional);
    case Kind::Raw: return raw_destinations(sc, base, positional);
  }
  return std::vector<std::string>{};
}

// One entry per destination that leaves the machine (or, with `plain_loopback_only`, that is not
// loopback written plainly in the command).
void add_destination_entries(const SimpleCommand& sc, const std::string& base,
                             const std::vector<std::string>& destinations, bool plain_loopback_only,
                             std::vector<std::string>& entries) {
  if (destinations.empty()) {
    // The program does connect, so a destination that could not be read is still listed.
    entries.push_back(base + " -> (unknown destination)");
    return;
  }
  std::string words;
  // The space after each argument keeps a host from being matched across two neighbouring words.
  if (plain_loopback_only)
    for (const auto& a : sc.args) words += SimpleCommand::value(a) + " ";
  for (const auto& d : destinations)
    if (!is_loopback_host(d) || (plain_loopback_only && !plain_loopback(d, words)))
      entries.push_back(base + " -> " + d);
}

// The entries joined by ", ", a repeat of the entry before it left out.
std::string join_entries(const std::vector<std::string>& entries) {
  std::string joined;
  const std::string* previous = nullptr;
  for (const auto& e : entries) {
    // Only neighbours are compared: a, a, b, a becomes "a, b, a".
    if (previous && *previous == e) continue;
    if (!joined.empty()) joined += ", ";
    joined += e;
    previous = &e;
  }
  return joined;
}

}  // namespace

std::optional<std::string> detect_egress(std::string_view command, bool plain_loopback_only) {
  std::vector<std::string> entries;
  // The parser's commands: here-document bodies are data, quotes and comments are bash's.
  auto line = bash_security::command_line(command);
  for (const auto& at : line->commands) {
    // A copy, because unwrap_runners rewrites the command.
    SimpleCommand sc = at.command;
    if (!sc.program) continue;
    const std::string base = unwrap_runners(sc);
    // Comes before the table lookup because tar has no table entry, and the lookup would skip the
    // command.
    add_archive_hosts(sc, base, entries);
    const NetProgram* program = find_net_program(base);
    if (!program) continue;
    const auto destinations = destinations_of(sc, base, *program);
    // "git status" yields no list and adds nothing; "git push" yields an empty list and adds an
    // unknown destination.
    if (destinations) add_destination_entries(sc, base, *destinations, plain_loopback_only, entries);
  }
  std::string joined = join_entries(entries);
  // Nothing is returned when no command produced an entry, also when all the destinations were
  // loopback.
  if (joined.empty()) return std::nullopt;
  return joined;
}

}  // namespace lumadrift::agent::permission
