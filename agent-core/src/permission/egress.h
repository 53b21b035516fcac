#pragma once
// Network egress of shell commands and private destinations of URLs, judged without touching the
// network: which network programs a command starts and where they connect, and whether a URL or a
// host names the user's own machine or local network.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumadrift::agent::permission {

// "curl -> example.com, ssh -> (unknown destination)", or nothing without network programs that
// reach a non-loopback or unknown destination.
// With `plain_loopback_only`, a loopback destination is passed over only when written plainly
// ("localhost", "127.0.0.1"): outside a sandbox, an address in another spelling ("2130706433",
// "0x7f.1", "[::1]") reaches the machine's own services while reading like a remote one.
std::optional<std::string> detect_egress(std::string_view command, bool plain_loopback_only = false);

// True for private, local or unjudgeable URLs (anything that is not an absolute URL with a host).
bool is_private_url(std::string_view url);
bool is_private_host(std::string_view host);
bool is_private_ipv6(const std::array<uint8_t, 16>& address);
bool is_loopback_host(std::string_view host);
// The host a web client would reach for one command word, when it looks like one.
std::optional<std::string> http_host(std::string_view word);

}  // namespace lumadrift::agent::permission
