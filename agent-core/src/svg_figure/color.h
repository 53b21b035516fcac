#pragma once
// Colour helpers of the figure theme: reading "#rgb"/"#rrggbb" texts, OKLCH conversion, and six
// chart series colours spread around the hue wheel from an accent, each as saturated as sRGB allows
// within a lightness band chosen for the light or dark theme.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace lumadrift::agent::svg {

struct Rgb {
  double r = 0, g = 0, b = 0;  // 0 to 255
};

struct Oklch {
  double l = 0, c = 0, h = 0;  // lightness 0..1, chroma >= 0, hue in degrees [0, 360)
};

// "#rgb", "#rgba", "#rrggbb" or "#rrggbbaa" with white space around; the alpha digits are not read.
std::optional<Rgb> parse_hex(std::string_view text);

Oklch rgb_to_oklch(const Rgb& rgb);

// c1 to c6 as "#rrggbb". An unreadable or nearly grey accent gives the default blue hue.
std::array<std::string, 6> series_colors(std::string_view accent, bool is_dark);

}  // namespace lumadrift::agent::svg
