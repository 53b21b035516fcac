/*
 * Reduces hosts to one spelling and judges addresses and file URIs by it. canonical_host comes
 * first in each text check, because the inet_pton calls that follow accept only plain address
 * forms; the resulting bytes go to the range tables, where IPv6 forms that carry an IPv4 address
 * are passed on to the IPv4 table. Names are never resolved here.
 */
#include "agent-core/src/permission/url.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include <unicode/uidna.h>

#include "agent-core/src/permission/own_addresses.h"
#include "platform/base/ascii.h"
#include "platform/base/percent_encoding.h"
#include "platform/http/url.h"

namespace lumadrift::agent::permission {

std::string canonical_host(std::string_view host) {
  while (!host.empty() && host.front() == '[') host.remove_prefix(1);
  while (!host.empty() && host.back() == ']') host.remove_suffix(1);
  std::string out = ascii_lower(host);
  if (std::any_of(out.begin(), out.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    UErrorCode status = U_ZERO_ERROR;
    // Opened once and shared by later calls; if opening fails, the host is left unmapped.
    static const UIDNA* const idna = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    if (idna != nullptr) {
      char mapped[1024];
      UIDNAInfo info = UIDNA_INFO_INITIALIZER;
      // ICU functions do nothing when handed a failed status, so it is cleared before the call.
      status = U_ZERO_ERROR;
      const int32_t n = uidna_nameToASCII_UTF8(idna, out.data(), static_cast<int32_t>(out.size()), mapped,
                                               sizeof mapped, &info, &status);
      // Errors such as a label that is not a valid name still leave the mapped text, and the
      // resolver sees what the mapping gives: judge that.
      if (U_SUCCESS(status) && n > 0 && n < static_cast<int32_t>(sizeof mapped))
        out.assign(mapped, static_cast<size_t>(n));
    }
  }
  while (!out.empty() && out.back() == '.') out.pop_back();
  // Final dots are dropped only after the mapping, since it can itself produce them, as from the
  // ideographic full stop.
  unsigned char v6[16];
  if (inet_pton(AF_INET6, out.c_str(), v6) == 1) {
    char text[INET6_ADDRSTRLEN];
    // Parsing and printing gives one spelling per address: "0:0:0:0:0:0:0:1" comes out as "::1".
    if (inet_ntop(AF_INET6, v6, text, sizeof text)) return text;
    return out;
  }
  // Every IPv4 spelling the resolver accepts (inet_aton's), and nothing with other characters.
  const bool numeric = !out.empty() && std::all_of(out.begin(), out.end(), [](char c) {
    // Some inet_aton versions ignore text after a space, so other characters are ruled out
    // beforehand. Upper-case hex has been lowered by now.
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == 'x' || c == '.';
  });
  in_addr v4{};
  // The last number fills the bytes that remain: "10.1" is read as 10.0.0.1.
  if (numeric && out.front() >= '0' && out.front() <= '9' && inet_aton(out.c_str(), &v4) == 1) {
    char text[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &v4, text, sizeof text)) return text;
  }
  return out;
}

// Takes four bytes in network order. The masks select ranges in the second byte: & 0xC0 == 64
// matches 64 to 127, & 0xF0 == 16 matches 16 to 31, and & 0xFE == 18 matches 18 and 19.
bool is_private_ipv4(const unsigned char* a) {
  // An address of one of this machine's interfaces reaches its services like loopback does.
  return is_own_ipv4(a) || a[0] == 0 || a[0] == 10 || a[0] == 127 || (a[0] == 100 && (a[1] & 0xC0) == 64) ||
         (a[0] == 169 && a[1] == 254) || (a[0] == 172 && (a[1] & 0xF0) == 16) || (a[0] == 192 && a[1] == 168) ||
         (a[0] == 192 && a[1] == 0 && a[2] == 0) || (a[0] == 198 && (a[1] & 0xFE) == 18) || a[0] >= 224;
}

bool is_private_ipv6(const unsigned char* a) {
  static constexpr unsigned char kZero[16] = {};
  if (std::memcmp(a, kZero, 15) == 0 && (a[15] == 0 || a[15] == 1)) return true;                         // :: and ::1
  if (std::memcmp(a, kZero, 10) == 0 && a[10] == 0xFF && a[11] == 0xFF) return is_private_ipv4(a + 12);  // mapped
  if (std::memcmp(a, kZero, 12) == 0) return is_private_ipv4(a + 12);                                    // compatible
  if (a[0] == 0x00 && a[1] == 0x64 && a[2] == 0xFF && a[3] == 0x9B) return is_private_ipv4(a + 12);      // NAT64
  return is_own_ipv6(a) || (a[0] & 0xFE) == 0xFC || (a[0] == 0xFE && (a[1] & 0xC0) == 0x80) || a[0] == 0xFF;
}

bool is_private_ip_text(std::string_view text) {
  const std::string t = canonical_host(text);
  unsigned char buf[16];
  if (inet_pton(AF_INET, t.c_str(), buf) == 1) return is_private_ipv4(buf);
  if (inet_pton(AF_INET6, t.c_str(), buf) == 1) return is_private_ipv6(buf);
  return false;
}

std::optional<std::filesystem::path> file_uri_path(std::string_view uri) {
  std::string path;
  if (auto u = http::parse_url(uri, http::UrlSchemes::Any)) {
    if (u->scheme != "file") return std::nullopt;
    // A path that could not be decoded becomes empty and is refused by the final check.
    path = u->decoded_path.value_or("");
  } else {
    // The parser takes only "localhost" and "127.0.0.1" as this machine; a host whose canonical
    // form is a loopback address ("①②⑦.0.0.1", "2130706433", "[::1]") names it all the same.
    constexpr std::string_view kScheme = "file://";
    if (uri.size() <= kScheme.size() || uri.find('\0') != std::string_view::npos) return std::nullopt;
    if (!ascii_istarts_with(uri, kScheme)) return std::nullopt;
    std::string_view rest = uri.substr(kScheme.size());
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    // Only the part before the first slash is the host; without a slash there is no path to
    // return.
    const std::string host = canonical_host(rest.substr(0, slash));
    unsigned char a[16];
    const bool loopback =
        host == "localhost" || (inet_pton(AF_INET, host.c_str(), a) == 1 && a[0] == 127) || host == "::1";
    if (!loopback) return std::nullopt;
    rest = rest.substr(slash);
    // The query and fragment are cut before decoding, so an escaped "%3F" stays in the path as a
    // question mark.
    rest = rest.substr(0, rest.find_first_of("?#"));
    path += percent_decode(rest);
  }
  // Checked after decoding because "%00" turns into a NUL only then, and system calls would end
  // the path there.
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) return std::nullopt;
  return std::filesystem::path(path);
}

}  // namespace lumadrift::agent::permission
