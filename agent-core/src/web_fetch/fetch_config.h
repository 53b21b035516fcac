#pragma once
// The fetch settings of one turn: the reader service's key, whether the reader service goes first,
// and which local method renders pages.

#include <optional>
#include <string>
#include <string_view>

namespace lumadrift::agent::web {

enum class FetchMode { Local, Api };
enum class LocalMethod { Auto, FetchOnly, ObscuraOnly, WebViewOnly, ChromeOnly };

struct FetchConfig {
  std::optional<std::string> jina_api_key;
  FetchMode mode = FetchMode::Local;
  LocalMethod local_method = LocalMethod::Auto;
};

// "local" / "api"; "auto", "fetch", "obscura", "webview", "headless" (the setting values).
std::string_view fetch_mode_text(FetchMode mode);
std::string_view local_method_text(LocalMethod method);
// The setting value read as a method; anything unknown is automatic.
LocalMethod local_method_from_text(std::string_view text);

}  // namespace lumadrift::agent::web
