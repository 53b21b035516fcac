/*
 * Checks the reducer against a slow reference worked out straight from the filter's formula. The
 * reference builds a dense weight matrix per axis and sums each output sample over the image in
 * doubles, while reduce drives the real code row by row through one shared Lanczos3Rows. The two
 * are compared byte by byte with a tolerance of one level. The noise comes from a fixed seed, so a
 * failure repeats.
 */
#include "agent-core/src/documents/images/lanczos3.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <string>

namespace lumadrift::agent::image_fit {
namespace {

// The filter's definition, summed in doubles over the whole image at once.
double kernel(double x) {
  // The formula below is 0/0 here; 1 is its limit.
  if (x == 0) return 1;
  if (std::abs(x) >= 3) return 0;
  const double px = std::numbers::pi * x;
  return 3 * std::sin(px) * std::sin(px / 3) / (px * px);
}

// Gives each output a full row of input weights, mostly zeros, so the reference needs no notion of
// a first tap.
std::vector<std::vector<double>> weights_of(uint32_t in, uint32_t out) {
  const double f = static_cast<double>(in) / out;
  std::vector<std::vector<double>> w(out, std::vector<double>(in, 0.0));
  for (uint32_t o = 0; o < out; ++o) {
    const double centre = (o + 0.5) * f - 0.5;
    double sum = 0;
    // The range is one wider than needed at each end, and the surplus weighs zero. For 6 to 3, f
    // is 2 and output 0 is centred at 0.5, so j runs from -7 to 7.
    for (int j = static_cast<int>(std::floor(centre - 3 * f)) - 1; j <= static_cast<int>(centre + 3 * f) + 1; ++j) {
      const double v = kernel((j - centre) / f);
      // Weights past an edge pile up on the edge pixel: in a row of 6, j = -2 adds to input 0 and
      // j = 7 to input 5.
      w[o][static_cast<size_t>(std::clamp(j, 0, static_cast<int>(in) - 1))] += v;
      sum += v;
    }
    for (double& v : w[o]) v /= sum;
  }
  return w;
}

std::string reference(const std::string& in, uint32_t iw, uint32_t ih, uint32_t ow, uint32_t oh, uint32_t bands) {
  const auto across = weights_of(iw, ow), down = weights_of(ih, oh);
  std::string out(static_cast<size_t>(ow) * oh * bands, '\0');
  for (uint32_t y = 0; y < oh; ++y) {
    for (uint32_t x = 0; x < ow; ++x) {
      for (uint32_t b = 0; b < bands; ++b) {
        double sum = 0;
        for (uint32_t r = 0; r < ih; ++r) {
          if (down[y][r] == 0) continue;
          for (uint32_t c = 0; c < iw; ++c) {
            // Plain char may be signed, and a sample of 200 would then count as -56.
            sum += down[y][r] * across[x][c] * static_cast<uint8_t>(in[(static_cast<size_t>(r) * iw + c) * bands + b]);
          }
        }
        // The filter has negative lobes, so sums near sharp edges can leave 0-255. Rounding
        // happens once, after both axes.
        out[(static_cast<size_t>(y) * ow + x) * bands + b] =
            static_cast<char>(std::lround(std::clamp(sum, 0.0, 255.0)));
      }
    }
  }
  return out;
}

// One Lanczos3Rows serves all the rows, so reuse of held input rows is exercised too. Backwards
// changes only the order of the calls: each row still lands in its own place in the output.
std::string reduce(const std::string& in, uint32_t iw, uint32_t ih, uint32_t ow, uint32_t oh, uint32_t bands,
                   Lanczos3Lanes lanes = Lanczos3Lanes::widest, bool backwards = false) {
  const Lanczos3Reducer reducer(iw, ih, ow, oh, bands, lanes);
  Lanczos3Rows rows;
  std::string out(static_cast<size_t>(ow) * oh * bands, '\0');
  const auto input_row = [&](uint32_t r) {
    EXPECT_LT(r, ih);
    return reinterpret_cast<const uint8_t*>(in.data()) + static_cast<size_t>(r) * iw * bands;
  };
  for (uint32_t i = 0; i < oh; ++i) {
    const uint32_t y = backwards ? oh - 1 - i : i;
    reducer.reduce_row(y, 0, ow, input_row,
                       reinterpret_cast<uint8_t*>(out.data()) + static_cast<size_t>(y) * ow * bands, rows);
  }
  return out;
}

// Reads b at every index of a, so b must be at least as long.
int largest_difference(const std::string& a, const std::string& b) {
  int most = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    most = std::max(most, std::abs(static_cast<uint8_t>(a[i]) - static_cast<uint8_t>(b[i])));
  }
  return most;
}

TEST(Lanczos3, TapsReadInsideTheInputAndSumToOne) {
  const struct {
    uint32_t in, out;
  } cases[] = {{1, 1}, {2, 1}, {5, 5}, {7, 3}, {20, 19}, {3000, 2000}, {2001, 2000}, {1000, 251}, {9, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.in) + " to " + std::to_string(c.out));
    const Lanczos3Taps taps = lanczos3_taps(c.in, c.out);
    ASSERT_LE(taps.count, c.in);
    for (uint32_t o = 0; o < c.out; ++o) {
      ASSERT_LE(taps.first[o] + taps.count, c.in);
      double sum = 0;
      for (uint32_t k = 0; k < taps.count; ++k) sum += taps.weights[o * taps.count + k];
      // The weights are floats, so their sum is only close to 1.
      ASSERT_NEAR(sum, 1.0, 1e-5);
    }
  }
}

// Every band count, factors from none to nearly four, widths that leave every remainder of the
// four-pixel blocks, inputs narrower than the filter.
TEST(Lanczos3, MatchesTheFilterSummedWhole) {
  const struct {
    uint32_t iw, ih, ow, oh, bands;
  } cases[] = {
      {97, 61, 40, 33, 3}, {64, 64, 64, 64, 1}, {31, 45, 30, 12, 2}, {50, 7, 13, 5, 4},
      {6, 4, 3, 1, 3},     {3, 3, 1, 1, 4},     {120, 9, 31, 9, 3},  {41, 80, 41, 21, 1},
  };
  std::mt19937 random(11);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.iw) + "x" + std::to_string(c.ih) + " to " + std::to_string(c.ow) + "x" +
                 std::to_string(c.oh) + ", " + std::to_string(c.bands) + " bands");
    std::string noise(static_cast<size_t>(c.iw) * c.ih * c.bands, '\0');
    for (char& v : noise) v = static_cast<char>(random());
    const std::string expected = reference(noise, c.iw, c.ih, c.ow, c.oh, c.bands);
    // With weights summing to 1, a flat image must come back unchanged whatever the sizes, hence
    // the exact comparison below.
    const std::string flat(noise.size(), static_cast<char>(200));
    for (const Lanczos3Lanes lanes : {Lanczos3Lanes::widest, Lanczos3Lanes::four}) {
      SCOPED_TRACE(lanes == Lanczos3Lanes::widest ? "widest lanes" : "four lanes");
      // Float and double sums can fall on either side of a rounding boundary, which shifts a
      // sample by one level.
      EXPECT_LE(largest_difference(reduce(noise, c.iw, c.ih, c.ow, c.oh, c.bands, lanes), expected), 1);
      // The rows kept for reuse are told apart by the row they hold, in whatever order rows are asked.
      EXPECT_LE(largest_difference(reduce(noise, c.iw, c.ih, c.ow, c.oh, c.bands, lanes, true), expected), 1);
      EXPECT_EQ(reduce(flat, c.iw, c.ih, c.ow, c.oh, c.bands, lanes),
                std::string(expected.size(), static_cast<char>(200)));
    }
  }
}

TEST(Lanczos3, APartOfARowIsThatPartOfTheWholeRow) {
  const uint32_t iw = 90, ih = 30, ow = 61, oh = 20, bands = 3;
  std::string in(static_cast<size_t>(iw) * ih * bands, '\0');
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<char>(i * 37 % 251);
  const std::string whole = reduce(in, iw, ih, ow, oh, bands);
  const Lanczos3Reducer reducer(iw, ih, ow, oh, bands);
  Lanczos3Rows rows;
  // Columns 6 to 22 are 17 pixels, 51 bytes with three bands.
  std::string part((23 - 6) * bands, '\0');
  reducer.reduce_row(
      7, 6, 23, [&](uint32_t r) { return reinterpret_cast<const uint8_t*>(in.data()) + r * iw * bands; },
      reinterpret_cast<uint8_t*>(part.data()), rows);
  // Row 7, column 6 starts at byte (7 × 61 + 6) × 3 = 1299. Equality is exact: neither the
  // starting column nor rows left from earlier calls may change a pixel.
  EXPECT_EQ(part, whole.substr((7 * ow + 6) * bands, part.size()));
}

}  // namespace
}  // namespace lumadrift::agent::image_fit
