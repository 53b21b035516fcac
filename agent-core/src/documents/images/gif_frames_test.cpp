#include "agent-core/src/documents/images/gif_frames.h"

#include <gtest/gtest.h>

#include <string>

#include "agent-core/src/documents/images/image_fit.h"
#include "platform/base/error.h"

namespace lumadrift::agent::gif_frames {
namespace {

std::string bytes(std::initializer_list<int> b) {
  std::string out;
  for (int c : b) out.push_back(static_cast<char>(c));
  return out;
}

// A 3 x 1 screen whose one frame stands at (0, 8448) and is 11009 pixels wide: the decoder grew
// its canvas to 373 MB.
const std::string kFramePastCanvas =
    bytes({0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x03, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0xff, 0xff,
           0xff, 0x00, 0x00, 0x00, 0x21, 0xf9, 0x04, 0x01, 0x2a, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00,
           0x00, 0x21, 0x01, 0x2b, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b});
// A 1 x 1 screen, no colour table, one 12800 x 4096 frame at (0, 256), cut off in its data: it
// took the decoder over a second to fill.
const std::string kSlowFrame =
    bytes({0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x01, 0x06, 0x80, 0x21, 0xf9, 0x04, 0x01,
           0x00, 0x00, 0x04, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x01, 0x00, 0x32, 0x00, 0x10, 0x00, 0x02, 0x02, 0x44,
           0x01, 0x06, 0x80, 0x21, 0x00, 0x01, 0x00, 0x32, 0x00, 0x10, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b});

// The same frame behind an empty graphic control block and a stray zero byte, which the decoder
// steps over: a walk that stopped at the stray byte let the decoder grow the canvas unseen.
const std::string kFrameBehindAStrayByte =
    bytes({0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x03, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00,
           0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x21, 0xf9, 0x00, 0x00, 0x2c, 0x00, 0x00,
           0x00, 0x21, 0x01, 0x2b, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b});

std::string gif(uint16_t sw, uint16_t sh, uint16_t left, uint16_t top, uint16_t w, uint16_t h) {
  const auto lo = [](uint16_t v) { return static_cast<int>(v & 0xff); };
  const auto hi = [](uint16_t v) { return static_cast<int>(v >> 8); };
  return bytes({0x47,  0x49,  0x46,  0x38,  0x39, 0x61, lo(sw), hi(sw), lo(sh),   hi(sh),   0x80,    0,
                0,     0,     0,     0,     255,  255,  255,    0x2c,   lo(left), hi(left), lo(top), hi(top),
                lo(w), hi(w), lo(h), hi(h), 0,    2,    2,      0x44,   0x01,     0,        0x3b});
}

TEST(GifFrames, TheCanvasGrowsToHoldEveryFrame) {
  struct Case {
    std::string gif;
    uint32_t canvas_width, canvas_height;
  };
  const Case cases[] = {
      {gif(10, 10, 0, 0, 10, 10), 10, 10},
      {gif(10, 10, 2, 3, 4, 4), 10, 10},
      {gif(10, 10, 8, 0, 4, 12), 12, 12},
      {kFramePastCanvas, 11009, 8449},
      {kSlowFrame, 12800, 4352},
      {gif(10, 10, 0, 0, 4, 4).substr(0, 24), 10, 10},  // cut inside the image descriptor
  };
  for (const Case& c : cases) {
    const GifExtent e = gif_extent(c.gif);
    EXPECT_EQ(e.canvas_width, c.canvas_width);
    EXPECT_EQ(e.canvas_height, c.canvas_height);
  }
}

TEST(GifFrames, FramesFarPastTheScreenAreRefusedBeforeDecoding) {
  for (const std::string& hostile : {kFramePastCanvas, kSlowFrame, kFrameBehindAStrayByte}) {
    EXPECT_THROW(check_gif_frames(hostile, image_fit::kDecodeMemoryLimit), Error);
    try {
      image_fit::fit_image(hostile);
      ADD_FAILURE() << "fitted";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find("its frames need a"), std::string::npos) << e.what();
    }
  }
  EXPECT_NO_THROW(check_gif_frames(gif(10, 10, 8, 0, 4, 12), image_fit::kDecodeMemoryLimit));
  EXPECT_NO_THROW(check_gif_frames(gif(4000, 4000, 0, 0, 4000, 4000), image_fit::kDecodeMemoryLimit));
}

// A canvas grown past its screen is judged by the screen it grew from: a few times its area, or a
// small canvas where the screen declares next to nothing, but never a 27 MB canvas for a 3 x 1 one.
TEST(GifFrames, AGrownCanvasIsBoundedByTheScreenItGrewFrom) {
  struct Case {
    std::string gif;
    bool refused;
  };
  const Case cases[] = {
      {gif(3, 1, 0, 0, 6658, 1024), true},           // 27 MB from three pixels: seconds of decoding
      {gif(0, 0, 0, 0, 1024, 1024), false},          // no screen declared: the frame is the canvas
      {gif(0, 0, 0, 0, 1025, 1024), true},           // ... up to the small canvas
      {gif(1000, 1000, 10, 10, 1000, 1000), false},  // a careless encoder's frame a little outside
      {gif(1000, 1000, 0, 0, 2000, 2000), false},    // four times the screen
      {gif(1000, 1000, 0, 0, 2001, 2000), true},
      {gif(4000, 4000, 300, 0, 4000, 4000), true},  // past the absolute bound of a grown canvas
  };
  for (const Case& c : cases) {
    const GifExtent e = gif_extent(c.gif);
    if (c.refused)
      EXPECT_THROW(check_gif_frames(c.gif, image_fit::kDecodeMemoryLimit), Error) << e.canvas_width;
    else
      EXPECT_NO_THROW(check_gif_frames(c.gif, image_fit::kDecodeMemoryLimit)) << e.canvas_width;
  }
}

}  // namespace
}  // namespace lumadrift::agent::gif_frames
