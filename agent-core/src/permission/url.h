#pragma once
// The URL facts the permission checks and the web fetcher share (URLs themselves are read by
// http::parse_url, the transfer's own reader): the decoded path of a file URL; the canonical form of a host (IDNA
// mapping, every IPv4 spelling as a dotted quad); and the one table of local and private address
// ranges. Both the gate and the fetcher judge through these, so they cannot disagree.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumadrift::agent::permission {

// A host as the resolver will see it: brackets and final dots dropped, lower case, mapped to
// ASCII by IDNA (UTS 46: "①②⑦.0.0.1" is "127.0.0.1"), and any IPv4 spelling (decimal "2130706433",
// octal "0177.0.0.1", hex "0x7f.1", shortened "127.1") written as a dotted quad. A host IDNA
// refuses is returned lower-cased only.
std::string canonical_host(std::string_view host);

// The local and private ranges: loopback, "this network", private, shared, link-local, benchmark,
// IETF protocol, multicast and reserved ranges for IPv4; unspecified, loopback, unique-local,
// link-local and multicast for IPv6, with IPv4-mapped and NAT64 addresses judged by their IPv4 part;
// and every address of this machine's own interfaces (see own_addresses.h), public ones included.
bool is_private_ipv4(const unsigned char* address);
bool is_private_ipv6(const unsigned char* address);
// The same for an address text (after canonical_host); false when the text is not an address.
bool is_private_ip_text(std::string_view text);

// The local path of a "file:" URI with no host, or a host naming this machine: "localhost" or a
// host whose canonical form is a loopback address.
std::optional<std::filesystem::path> file_uri_path(std::string_view uri);

}  // namespace lumadrift::agent::permission
