#pragma once
// The script injected at document start into the main window's page only: it defines
// window.__LUMADRIFT__ (invoke, callbacks, convertFileSrc, the native side's __deliver) and the
// opener's link-click rule.

#include <string_view>

namespace lumadrift::shell {

// Name of the script-message handler ("window.webkit.messageHandlers.<name>").
inline constexpr std::string_view kBridgeHandlerName = "lumadrift";

std::string_view bridge_script();

}  // namespace lumadrift::shell
