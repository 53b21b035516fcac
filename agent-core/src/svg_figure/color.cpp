/*
 * Derives six chart colours from one accent text. series_colors parses the accent and converts it
 * to OKLCH, but takes over only its hue, then adds the fixed hues that lie farthest from those
 * already chosen. Each hue goes to colour_for_hue, which finds a lightness and chroma sRGB can
 * show and formats them as hex. The functions share no mutable state, so equal input gives equal
 * colours.
 */
#include "agent-core/src/svg_figure/color.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include <fmt/format.h>

#include "platform/base/ascii.h"

namespace lumadrift::agent::svg {
namespace {

constexpr double kDefaultHue = 255;
constexpr double kMinAccentChroma = 0.04;
constexpr double kMinHueDistance = 30;
constexpr double kExtraHue = 90;
constexpr double kChromaCap = 0.19;
// Neighbours on the wheel are at least 50 degrees apart and any two-step span exceeds 60, so a
// base hue can rule out at most two of them through kMinHueDistance. Ties in series_colors go to
// the earlier entry, so the order here affects the result.
constexpr double kHueCandidates[] = {255, 55, 145, 305, 0, 200};

struct Lab {
  double l, a, b;
};
struct Linear {
  double r, g, b;
};

double to_linear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

double to_encoded(double x) { return x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055; }

Lab linear_to_oklab(const Linear& c) {
  const double l = std::cbrt(0.4122214708 * c.r + 0.5363325363 * c.g + 0.0514459929 * c.b);
  const double m = std::cbrt(0.2119034982 * c.r + 0.6806995451 * c.g + 0.1073969566 * c.b);
  const double s = std::cbrt(0.0883024619 * c.r + 0.2817188376 * c.g + 0.6299787005 * c.b);
  return {0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
          1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
          0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s};
}

// Inverse of linear_to_oklab: the cubes undo its cube roots. Results may fall outside 0 to 1,
// which is how in_gamut recognises a colour sRGB cannot show.
Linear oklab_to_linear(const Lab& lab) {
  const double l_ = lab.l + 0.3963377774 * lab.a + 0.2158037573 * lab.b;
  const double m_ = lab.l - 0.1055613458 * lab.a - 0.0638541728 * lab.b;
  const double s_ = lab.l - 0.0894841775 * lab.a - 1.2914855480 * lab.b;
  const double l = l_ * l_ * l_, m = m_ * m_ * m_, s = s_ * s_ * s_;
  return {4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
          -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
          -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s};
}

// Largest saturation C/L inside sRGB for the hue direction (a, b): the published polynomial fit,
// refined with one Halley step.
double max_saturation(double a, double b) {
  double k0, k1, k2, k3, k4, wl, wm, ws;
  // Picks the channel that reaches zero first as saturation grows: red, green, then blue in the
  // last branch. The w weights are that channel's row in oklab_to_linear. The fit expects (a, b)
  // to have unit length, as the cosine and sine in colour_for_hue do.
  if (-1.88170328 * a - 0.80936493 * b > 1) {
    k0 = 1.19086277, k1 = 1.76576728, k2 = 0.59662641, k3 = 0.75515197, k4 = 0.56771245;
    wl = 4.0767416621, wm = -3.3077115913, ws = 0.2309699292;
  } else if (1.81444104 * a - 1.19445276 * b > 1) {
    k0 = 0.73956515, k1 = -0.45954404, k2 = 0.08285427, k3 = 0.12541070, k4 = 0.14503204;
    wl = -1.2684380046, wm = 2.6097574011, ws = -0.3413193965;
  } else {
    k0 = 1.35733652, k1 = -0.00915799, k2 = -1.15130210, k3 = -0.50559606, k4 = 0.00692167;
    wl = -0.0041960863, wm = -0.7034186147, ws = 1.7076147010;
  }
  double s = k0 + k1 * a + k2 * b + k3 * a * a + k4 * a * b;
  const double kl = 0.3963377774 * a + 0.2158037573 * b;
  const double km = -0.1055613458 * a - 0.0638541728 * b;
  const double ks = -0.0894841775 * a - 1.2914855480 * b;
  const double l_ = 1 + s * kl, m_ = 1 + s * km, s_ = 1 + s * ks;
  const double l = l_ * l_ * l_, m = m_ * m_ * m_, sc = s_ * s_ * s_;
  const double l_ds = 3 * kl * l_ * l_, m_ds = 3 * km * m_ * m_, s_ds = 3 * ks * s_ * s_;
  const double l_ds2 = 6 * kl * kl * l_, m_ds2 = 6 * km * km * m_, s_ds2 = 6 * ks * ks * s_;
  // The chosen channel's linear value at lightness 1, with its first and second derivatives by
  // saturation; the gamut edge is where f is zero.
  const double f = wl * l + wm * m + ws * sc;
  const double f1 = wl * l_ds + wm * m_ds + ws * s_ds;
  const double f2 = wl * l_ds2 + wm * m_ds2 + ws * s_ds2;
  s = s - f * f1 / (f1 * f1 - 0.5 * f * f2);
  return s;
}

double hue_distance(double a, double b) {
  const double r = std::fmod(std::fabs(a - b), 360.0);
  // Takes the shorter way round: 350 and 10 differ by 340, which gives 20.
  return std::min(r, 360 - r);
}

bool in_gamut(double l, double c, double a, double b) {
  const Linear rgb = oklab_to_linear({l, c * a, c * b});
  for (double x : {rgb.r, rgb.g, rgb.b}) {
    // The cusp colour has one channel at 0 and another at 1, so without this slack rounding errors
    // could reject it.
    if (x < -0.0001 || x > 1.0001) return false;
  }
  return true;
}

int channel_byte(double linear) {
  double v = std::clamp(to_encoded(linear) * 255.0, 0.0, 255.0);
  v = std::clamp(std::round(v), 0.0, 255.0);  // std::round rounds half away from zero
  return static_cast<int>(v);
}

std::string colour_for_hue(double hue, bool is_dark) {
  const double rad = hue * std::numbers::pi / 180.0;
  const double a = std::cos(rad), b = std::sin(rad);
  const double s = max_saturation(a, b);
  const Linear at_max = oklab_to_linear({1, s * a, s * b});
  // Linear RGB scales with the cube of lightness, so this cube root brings the strongest channel
  // to exactly 1, the lightness where the hue reaches its greatest chroma.
  const double l_cusp = std::cbrt(1.0 / std::max({at_max.r, at_max.g, at_max.b}));
  const double c_cusp = l_cusp * s;

  double c = std::min(c_cusp, kChromaCap);
  const double lo_band = is_dark ? 0.68 : 0.52, hi_band = is_dark ? 0.82 : 0.66;
  const double l = std::clamp(std::clamp(l_cusp, lo_band, hi_band), 0.0, 1.0);
  // Moving the lightness into the band can leave the cusp, where less chroma fits. Bisection keeps
  // lo inside the gamut and hi outside; 20 halvings narrow a range of at most 0.19 to under a
  // millionth, and lo is used because it is known to fit.
  if (!in_gamut(l, c, a, b)) {
    double lo = 0, hi = c;
    for (int i = 0; i < 20; ++i) {
      const double mid = (lo + hi) / 2;
      if (in_gamut(l, mid, a, b)) {
        lo = mid;
      } else {
        hi = mid;
      }
    }
    c = lo;
  }
  const Linear rgb = oklab_to_linear({l, c * a, c * b});
  return fmt::format("#{:02x}{:02x}{:02x}", channel_byte(rgb.r), channel_byte(rgb.g), channel_byte(rgb.b));
}

}  // namespace

std::optional<Rgb> parse_hex(std::string_view text) {
  text = trim(text);
  if (text.empty() || text[0] != '#') return std::nullopt;
  int v[3];
  if (text.size() == 4 || text.size() == 5) {
    for (int i = 0; i < 3; ++i) {
      const int d = hex_digit_value(text[1 + i]);
      if (d < 0) return std::nullopt;
      // Doubles the digit: "a" is 10, and 10 * 17 = 170 = 0xaa.
      v[i] = d * 17;
    }
  } else if (text.size() == 7 || text.size() == 9) {
    for (int i = 0; i < 3; ++i) {
      const int hi = hex_digit_value(text[1 + 2 * i]), lo = hex_digit_value(text[2 + 2 * i]);
      if (hi < 0 || lo < 0) return std::nullopt;
      v[i] = hi * 16 + lo;
    }
  } else {
    return std::nullopt;
  }
  return Rgb{double(v[0]), double(v[1]), double(v[2])};
}

Oklch rgb_to_oklch(const Rgb& rgb) {
  const Lab lab = linear_to_oklab({to_linear(rgb.r / 255.0), to_linear(rgb.g / 255.0), to_linear(rgb.b / 255.0)});
  double h = std::atan2(lab.b, lab.a) * 180.0 / std::numbers::pi;
  if (h < 0) h += 360;
  return {lab.l, std::sqrt(lab.a * lab.a + lab.b * lab.b), h};
}

std::array<std::string, 6> series_colors(std::string_view accent, bool is_dark) {
  double base = kDefaultHue;
  if (auto rgb = parse_hex(accent)) {
    const Oklch lch = rgb_to_oklch(*rgb);
    // The hue of a near-grey colour is mostly rounding noise, so such an accent keeps the default.
    if (lch.c >= kMinAccentChroma) base = lch.h;
  }
  std::vector<double> candidates;
  for (double h : kHueCandidates) {
    if (hue_distance(h, base) >= kMinHueDistance) candidates.push_back(h);
  }
  std::vector<double> hues{base};
  // Each round takes the candidate whose nearest chosen hue is farthest away. From base 255 the
  // order is 55 (160 away), 145 (90), 0 (55, winning the tie with 200), 200, 305.
  while (!candidates.empty()) {
    size_t best = 0;
    double best_score = -1;
    for (size_t i = 0; i < candidates.size(); ++i) {
      double score = 360;
      for (double h : hues) score = std::min(score, hue_distance(candidates[i], h));
      if (score > best_score) best_score = score, best = i;
    }
    hues.push_back(candidates[best]);
    candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(best));
  }
  // At least four candidates survive, so with the base there are five or more hues and one extra
  // suffices. With none ruled out there are seven, and the last is not used.
  if (hues.size() < 6) hues.push_back(kExtraHue);
  std::array<std::string, 6> out;
  for (size_t i = 0; i < 6; ++i) out[i] = colour_for_hue(hues[i], is_dark);
  return out;
}

}  // namespace lumadrift::agent::svg
