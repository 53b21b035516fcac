#include "agent-core/src/documents/images/lanczos3.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace lumadrift::agent::image_fit {
namespace {

// Four floats in one register, written with the compiler's vector extension so that both passes
// use whole vectors at every optimisation level.
using Floats = float __attribute__((vector_size(16)));
using Ints = int32_t __attribute__((vector_size(16)));

constexpr double kRadius = 3;
// The vertical pass works through a row this many floats at a time, its sums held in registers.
constexpr size_t kChunk = 64;

Floats load(const float* at) {
  Floats v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

void store(float* at, Floats v) { std::memcpy(at, &v, sizeof v); }

double lanczos3(double x) {
  if (x == 0) return 1;
  if (std::abs(x) >= kRadius) return 0;
  const double px = std::numbers::pi * x;
  return kRadius * std::sin(px) * std::sin(px / kRadius) / (px * px);
}

size_t round_up(size_t n, size_t to) { return (n + to - 1) / to * to; }

void to_floats(const uint8_t* from, size_t n, float* to) {
  size_t i = 0;
#ifdef __SSE2__
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
    const __m128i low = _mm_unpacklo_epi8(bytes, zero), high = _mm_unpackhi_epi8(bytes, zero);
    _mm_storeu_ps(to + i, _mm_cvtepi32_ps(_mm_unpacklo_epi16(low, zero)));
    _mm_storeu_ps(to + i + 4, _mm_cvtepi32_ps(_mm_unpackhi_epi16(low, zero)));
    _mm_storeu_ps(to + i + 8, _mm_cvtepi32_ps(_mm_unpacklo_epi16(high, zero)));
    _mm_storeu_ps(to + i + 12, _mm_cvtepi32_ps(_mm_unpackhi_epi16(high, zero)));
  }
#endif
  for (; i < n; ++i) to[i] = from[i];
}

// The first `bands` lanes of each sum as bytes, rounded and clamped.
void put_bytes(Floats sum, uint32_t bands, uint8_t*& out) {
  const Floats zero = {}, top = Floats{} + 255.0f;
  sum = sum < zero ? zero : sum;
  sum = sum > top ? top : sum;
  const Ints whole = __builtin_convertvector(sum + 0.5f, Ints);
  for (uint32_t b = 0; b < bands; ++b) *out++ = static_cast<uint8_t>(whole[b]);
}

// The vertical pass: out[i] = sum over k of weights[k] × sources[k][i], for i below `length` (a
// whole number of chunks).
void down_pass(const float* const* sources, const float* weights, uint32_t count, size_t length, float* out) {
  for (size_t i = 0; i < length; i += kChunk) {
    Floats sum[kChunk / 4] = {};
    for (uint32_t k = 0; k < count; ++k) {
      const Floats w = Floats{} + weights[k];
      const float* s = sources[k] + i;
      for (size_t v = 0; v < kChunk / 4; ++v) sum[v] += w * load(s + v * 4);
    }
    for (size_t v = 0; v < kChunk / 4; ++v) store(out + i + v * 4, sum[v]);
  }
}

// The horizontal pass for output pixels x0 up to x1, four at a time: their sums are independent,
// so none waits on another's additions. `weights` holds each weight in four lanes.
void across_pass(const float* row, const uint32_t* first, const float* weights, uint32_t taps, uint32_t bands,
                 uint32_t x0, uint32_t x1, uint8_t* out) {
  const auto input_at = [&](uint32_t x) { return row + static_cast<size_t>(first[x]) * bands; };
  const auto weights_at = [&](uint32_t x) { return weights + static_cast<size_t>(x) * taps * 4; };
  uint32_t x = x0;
  for (; x + 4 <= x1; x += 4) {
    const float* p[4] = {input_at(x), input_at(x + 1), input_at(x + 2), input_at(x + 3)};
    const float* w[4] = {weights_at(x), weights_at(x + 1), weights_at(x + 2), weights_at(x + 3)};
    Floats sum[4] = {};
    for (uint32_t k = 0; k < taps; ++k) {
      const size_t at = static_cast<size_t>(k) * bands;
      for (int j = 0; j < 4; ++j) sum[j] += load(w[j] + static_cast<size_t>(k) * 4) * load(p[j] + at);
    }
    for (int j = 0; j < 4; ++j) put_bytes(sum[j], bands, out);
  }
  for (; x < x1; ++x) {
    const float* p = input_at(x);
    const float* w = weights_at(x);
    Floats sum = {};
    for (uint32_t k = 0; k < taps; ++k)
      sum += load(w + static_cast<size_t>(k) * 4) * load(p + static_cast<size_t>(k) * bands);
    put_bytes(sum, bands, out);
  }
}

#if defined(__x86_64__)
// The same two passes with eight-lane fused multiply-adds, where the processor has them. The sums
// differ from the four-lane ones only in the rounding of each multiply.
__attribute__((target("avx2,fma"))) void down_pass_fused(const float* const* sources, const float* weights,
                                                         uint32_t count, size_t length, float* out) {
  for (size_t i = 0; i < length; i += kChunk) {
    __m256 sum[kChunk / 8];
    for (auto& v : sum) v = _mm256_setzero_ps();
    for (uint32_t k = 0; k < count; ++k) {
      const __m256 w = _mm256_set1_ps(weights[k]);
      const float* s = sources[k] + i;
      for (size_t v = 0; v < kChunk / 8; ++v) sum[v] = _mm256_fmadd_ps(w, _mm256_loadu_ps(s + v * 8), sum[v]);
    }
    for (size_t v = 0; v < kChunk / 8; ++v) _mm256_storeu_ps(out + i + v * 8, sum[v]);
  }
}

__attribute__((target("avx2,fma"))) void across_pass_fused(const float* row, const uint32_t* first,
                                                           const float* weights, uint32_t taps, uint32_t bands,
                                                           uint32_t x0, uint32_t x1, uint8_t* out) {
  const auto input_at = [&](uint32_t x) { return row + static_cast<size_t>(first[x]) * bands; };
  const auto weights_at = [&](uint32_t x) { return weights + static_cast<size_t>(x) * taps * 4; };
  const auto put = [&](__m128 sum) {
    Floats v;
    std::memcpy(&v, &sum, sizeof v);
    put_bytes(v, bands, out);
  };
  uint32_t x = x0;
  for (; x + 4 <= x1; x += 4) {
    const float* p[4] = {input_at(x), input_at(x + 1), input_at(x + 2), input_at(x + 3)};
    const float* w[4] = {weights_at(x), weights_at(x + 1), weights_at(x + 2), weights_at(x + 3)};
    __m128 sum[4] = {_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};
    for (uint32_t k = 0; k < taps; ++k) {
      const size_t at = static_cast<size_t>(k) * bands;
      for (int j = 0; j < 4; ++j)
        sum[j] = _mm_fmadd_ps(_mm_loadu_ps(w[j] + static_cast<size_t>(k) * 4), _mm_loadu_ps(p[j] + at), sum[j]);
    }
    for (const __m128 v : sum) put(v);
  }
  for (; x < x1; ++x) {
    const float* p = input_at(x);
    const float* w = weights_at(x);
    __m128 sum = _mm_setzero_ps();
    for (uint32_t k = 0; k < taps; ++k) {
      sum = _mm_fmadd_ps(_mm_loadu_ps(w + static_cast<size_t>(k) * 4), _mm_loadu_ps(p + static_cast<size_t>(k) * bands),
                         sum);
    }
    put(sum);
  }
}

bool fused_lanes() {
  static const bool supported = [] {
    __builtin_cpu_init();  // this may run before the runtime's own start-up has read the processor
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  }();
  return supported;
}
#else
constexpr auto down_pass_fused = down_pass;
constexpr auto across_pass_fused = across_pass;
constexpr bool fused_lanes() { return false; }
#endif

}  // namespace

Lanczos3Taps lanczos3_taps(uint32_t in, uint32_t out) {
  const double factor = static_cast<double>(in) / out;
  const double support = kRadius * factor;
  // Every input strictly within `support` of a centre, wherever the centre falls between two.
  const auto span = static_cast<uint32_t>(std::ceil(2 * support)) + 1;
  Lanczos3Taps taps;
  taps.count = std::min(in, span);
  taps.first.resize(out);
  taps.weights.assign(static_cast<size_t>(out) * taps.count, 0.0f);
  std::vector<double> weights(taps.count);
  for (uint32_t o = 0; o < out; ++o) {
    const double centre = (o + 0.5) * factor - 0.5;
    const auto ideal = static_cast<int64_t>(std::floor(centre - support)) + 1;
    const auto first = std::clamp<int64_t>(ideal, 0, static_cast<int64_t>(in - taps.count));
    std::fill(weights.begin(), weights.end(), 0.0);
    double sum = 0;
    for (int64_t j = ideal; j < ideal + span; ++j) {
      const double w = lanczos3((static_cast<double>(j) - centre) / factor);
      // Past an edge the edge pixel is read again.
      weights[static_cast<size_t>(std::clamp<int64_t>(j, 0, in - 1) - first)] += w;
      sum += w;
    }
    taps.first[o] = static_cast<uint32_t>(first);
    for (uint32_t k = 0; k < taps.count; ++k) {
      taps.weights[static_cast<size_t>(o) * taps.count + k] = static_cast<float>(weights[k] / sum);
    }
  }
  return taps;
}

Lanczos3Reducer::Lanczos3Reducer(uint32_t in_width, uint32_t in_height, uint32_t out_width, uint32_t out_height,
                                 uint32_t bands, Lanczos3Lanes lanes)
    : in_width_(in_width),
      bands_(bands),
      fused_(lanes == Lanczos3Lanes::widest && fused_lanes()),
      rows_(lanczos3_taps(in_height, out_height)),
      columns_(lanczos3_taps(in_width, out_width)) {
  column_weights_.reserve(columns_.weights.size() * 4);
  for (const float w : columns_.weights) column_weights_.insert(column_weights_.end(), 4, w);
}

void Lanczos3Reducer::reduce_row(uint32_t y, uint32_t x0, uint32_t x1,
                                 const std::function<const uint8_t*(uint32_t)>& input_row, uint8_t* out,
                                 Lanczos3Rows& rows) const {
  const size_t samples = static_cast<size_t>(in_width_) * bands_;
  // Whole chunks, and room past the last pixel for the four-lane reads across.
  const size_t stride = round_up(samples + 4, kChunk);
  const uint32_t count = rows_.count;
  if (rows.stride != stride || rows.held.size() != count) {
    rows.stride = stride;
    rows.ring.assign(stride * count, 0.0f);
    rows.held.assign(count, -1);
    rows.across.assign(stride, 0.0f);
    rows.sources.assign(count, nullptr);
  }

  // Row r lives in slot r mod count, so the rows of one output never share a slot.
  std::vector<const float*>& sources = rows.sources;
  const uint32_t first = rows_.first[y];
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t r = first + k;
    const size_t slot = r % count;
    float* at = rows.ring.data() + slot * stride;
    if (rows.held[slot] != r) {
      to_floats(input_row(r), samples, at);
      rows.held[slot] = r;
    }
    sources[k] = at;
  }

  const float* down = rows_.weights.data() + static_cast<size_t>(y) * count;
  const float* across = rows.across.data();
  const float* weights = column_weights_.data();
  if (fused_) {
    down_pass_fused(sources.data(), down, count, stride, rows.across.data());
    across_pass_fused(across, columns_.first.data(), weights, columns_.count, bands_, x0, x1, out);
  } else {
    down_pass(sources.data(), down, count, stride, rows.across.data());
    across_pass(across, columns_.first.data(), weights, columns_.count, bands_, x0, x1, out);
  }
}

}  // namespace lumadrift::agent::image_fit
