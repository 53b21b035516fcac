#pragma once

// What a GIF's decoder will have to draw, read from its blocks before any pixel is decoded.
//
// A GIF declares a small screen in its header, but each frame carries its own position and size,
// and the image library grows its canvas to hold a frame that lies past the screen: a 43-byte file
// that declares 3 x 1 pixels asked for 373 MB. The walk reads the header, the colour tables, the
// extensions and every image descriptor, skipping the compressed data by its sub-block lengths and
// stepping over bytes that start no block, as the decoder does; it stops at the trailer or at the
// end of the bytes. Nothing is allocated but the result.

#include <cstdint>
#include <string_view>

namespace lumadrift::agent::gif_frames {

struct GifExtent {
  uint32_t screen_width = 0, screen_height = 0;  // as the header declares them
  uint32_t canvas_width = 0, canvas_height = 0;  // the screen grown to hold every frame
};

// How far a canvas may grow past its declared screen: frames a little outside it are common in
// GIFs written by careless encoders, frames thousands of pixels outside it are only an attack. A
// grown canvas may hold four times the screen's area, or kSmallScreenCanvasBytes where the screen is
// too small to judge by (some encoders declare none), and never more than kGrownCanvasLimitBytes.
inline constexpr uint64_t kGrownCanvasLimitBytes = 64ull * 1024 * 1024;
inline constexpr uint64_t kGrownCanvasScreenFactor = 4;
inline constexpr uint64_t kSmallScreenCanvasBytes = 4ull * 1024 * 1024;

// The extent of a GIF's frames. `bytes` must start with a GIF signature.
GifExtent gif_extent(std::string_view bytes);

// Refuses a GIF whose canvas, at four bytes a pixel, would cost the decoder more than
// `limit_bytes`, or that grows past its declared screen further than the limits above allow.
// Throws lumadrift::Error with the reason.
void check_gif_frames(std::string_view bytes, uint64_t limit_bytes);

}  // namespace lumadrift::agent::gif_frames
