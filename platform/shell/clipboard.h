#pragma once
// Puts an image on the desktop clipboard ("CLIPBOARD" selection, offered as image/png) and hands it
// to the clipboard manager, so it stays available after the call. Runs the GTK work on the main
// thread and waits for it; safe from any thread. Throws Error "Failed to access clipboard: {}" when
// no display is reachable and "Failed to copy image: {}" when the image cannot be set.

#include <cstdint>
#include <string>

namespace lumadrift::shell {

// `rgba`: 8-bit RGBA rows from the top, width × height × 4 bytes.
void copy_image_to_clipboard(uint32_t width, uint32_t height, std::string rgba);

}  // namespace lumadrift::shell
