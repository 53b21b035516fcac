#pragma once
// The script injected at document start into the main window's top frame only: it defines
// window.__LUMADRIFT__ (invoke, callbacks, convertFileSrc, the native side's __deliver) and the
// opener's link-click rule.
//
// The message handler itself is visible in every frame of the view, so each message carries the
// view's bridge token, which only this script holds (in a closure no other frame can reach).

#include <string>
#include <string_view>

namespace lumadrift::shell {

// Name of the script-message handler ("window.webkit.messageHandlers.<name>").
inline constexpr std::string_view kBridgeHandlerName = "lumadrift";

// `token` is made of hex digits only (random_id_128).
std::string bridge_script(std::string_view token);

}  // namespace lumadrift::shell
