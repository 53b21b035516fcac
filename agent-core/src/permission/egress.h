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
std::optional<std::string> detect_egress(std::string_view command);

// True for private, local or unjudgeable URLs (anything that is not an absolute URL with a host).
bool is_private_url(std::string_view url);
bool is_private_host(std::string_view host);
bool is_private_ipv6(const std::array<uint8_t, 16>& address);
bool is_loopback_host(std::string_view host);
// The host a web client would reach for one command word, when it looks like one.
std::optional<std::string> http_host(std::string_view word);

}  // namespace lumadrift::agent::permission
