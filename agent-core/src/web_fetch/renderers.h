#pragma once
// The fetch chain's page renderers that run a program: headless Chrome or Chromium driven over the
// DevTools protocol on a pipe (--remote-debugging-pipe: NUL-separated JSON on descriptors 3 and 4,
// no WebSocket), and the optional external fetcher "obscura", which prints a page's rendered HTML.
// Each run has a time limit and a size cap, honours the cancellation token and ends with the
// child's whole process group.

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "agent-core/src/web_fetch/filtering_proxy.h"
#include "platform/runtime/cancellation.h"

namespace lumadrift::agent::web {

// The Chrome, Chromium and Edge program names looked for on PATH, in order of preference.
inline constexpr std::array<std::string_view, 13> kChromeNames = {"google-chrome-stable",
                                                                  "google-chrome-beta",
                                                                  "google-chrome-dev",
                                                                  "google-chrome-unstable",
                                                                  "chromium",
                                                                  "chromium-browser",
                                                                  "microsoft-edge-stable",
                                                                  "microsoft-edge-beta",
                                                                  "microsoft-edge-dev",
                                                                  "chrome",
                                                                  "chrome-browser",
                                                                  "msedge",
                                                                  "microsoft-edge"};

// The browser for headless rendering: the path in CHROME when it exists, else the first of the
// known Chrome, Chromium and Edge names on PATH.
std::optional<std::filesystem::path> find_chrome();
bool is_chrome_available();

// The external fetcher: LUMADRIFT_OBSCURA_PATH, else "obscura" next to this program, else on PATH.
std::optional<std::filesystem::path> resolve_binary();
bool is_obscura_available();

// Renders `url` and returns the document's HTML after its load event (and a short settle for
// scripts). Throws lumadrift::Error; a page answered with an error status fails "HTTP {} for {url}". Every request the
// page makes (the page itself, its redirects and every sub-resource) is paused and goes on only when `may_load` accepts
// its URL; an empty `may_load` lets everything through. May block in `may_load` (name lookups). With a `proxy`, the
// browser sends every connection (loopback included, WebSockets too) through it and answers its
// credential challenge; requests of other kinds (WebRTC's UDP) that cannot be proxied are off.
std::string chrome_render(const std::filesystem::path& browser, const std::string& url,
                          std::chrono::milliseconds timeout, size_t max_bytes, const runtime::CancellationToken& token,
                          const std::function<bool(const std::string& url)>& may_load = {},
                          const std::optional<ProxyEndpoint>& proxy = std::nullopt);
// Runs `program <url>` and takes its standard output as the HTML; a non-zero exit is a failure.
// `allow_private` sets OBSCURA_ALLOW_PRIVATE_NETWORK=1 for the child; otherwise the variable is
// removed from its environment.
std::string obscura_render(const std::filesystem::path& program, const std::string& url, bool allow_private,
                           std::chrono::milliseconds timeout, size_t max_bytes,
                           const runtime::CancellationToken& token);

}  // namespace lumadrift::agent::web
