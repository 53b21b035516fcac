#pragma once
// Reduction of 8-bit images with a Lanczos filter of radius 3, one output row at a time.
//
// The filter is separable: an output row is first the weighted sum of the input rows under the
// filter (every column, in single-precision floats), then each output pixel the weighted sum of
// that row's pixels under the filter across. The filter is stretched by the reduction factor, so
// each output sample weighs the input samples within three output pixels of its centre; the
// weights of a sample are normalised to 1 and the edge pixels stand in for those past the edges.
// Sample centres are aligned: output x sits at input (x + 0.5) × in / out − 0.5.
//
// Samples are interleaved bands (1 to 4) of one byte each; results are rounded and clamped to
// 0-255. A reducer is immutable once made and may serve many threads, each with its own
// `Lanczos3Rows`.

#include <cstdint>
#include <functional>
#include <vector>

namespace lumadrift::agent::image_fit {

// Where the samples of one axis read and with what weight.
struct Lanczos3Taps {
  uint32_t count = 0;           // inputs read by each output
  std::vector<uint32_t> first;  // per output: the first input it reads
  std::vector<float> weights;   // per output: `count` weights, summing to 1
};

// The taps that reduce `in` samples to `out` (1 ≤ out ≤ in).
Lanczos3Taps lanczos3_taps(uint32_t in, uint32_t out);

// One thread's working rows: the input rows of the last outputs, converted to floats once each
// while consecutive outputs share them.
class Lanczos3Rows {
 private:
  friend class Lanczos3Reducer;
  std::vector<float> ring;            // as many rows of `stride` floats as an output reads
  std::vector<int64_t> held;          // the input row in each slot, -1 for none
  std::vector<float> across;          // the vertical pass's row, padded for whole-vector reads
  std::vector<const float*> sources;  // the rows the current output reads, in order
  size_t stride = 0;
};

// The widest vectors the processor offers (eight-lane fused multiply-adds on x86-64 with AVX2), or
// the portable four-lane passes every processor runs, which the widest falls back to.
enum class Lanczos3Lanes { widest, four };

class Lanczos3Reducer {
 public:
  Lanczos3Reducer(uint32_t in_width, uint32_t in_height, uint32_t out_width, uint32_t out_height, uint32_t bands,
                  Lanczos3Lanes lanes = Lanczos3Lanes::widest);

  // The input rows output row y reads: from first_input_row(y), input_rows_read() of them.
  uint32_t first_input_row(uint32_t y) const { return rows_.first[y]; }
  uint32_t input_rows_read() const { return rows_.count; }

  // Writes output row y's pixels from column x0 up to x1 into `out` (x1 − x0 pixels). `input_row`
  // gives the start of a whole input row and is asked only for the rows output y reads.
  void reduce_row(uint32_t y, uint32_t x0, uint32_t x1, const std::function<const uint8_t*(uint32_t)>& input_row,
                  uint8_t* out, Lanczos3Rows& rows) const;

 private:
  uint32_t in_width_;
  uint32_t bands_;
  bool fused_;
  Lanczos3Taps rows_;
  Lanczos3Taps columns_;
  std::vector<float> column_weights_;  // columns_.weights, each repeated in four lanes
};

}  // namespace lumadrift::agent::image_fit
