/*
 * Finds embedded files by binary search over the sorted table and decompresses the match on each
 * get. The table and the hashes are held as spans, not copies, so the arrays behind them must
 * outlive the AssetTable.
 */
#include "platform/shell/schemes/asset_table.h"

#include <algorithm>

#include <brotli/decode.h>

namespace lumadrift::shell {

AssetTable::AssetTable(std::span<const EmbeddedAsset> entries, std::span<const std::string_view> script_hashes)
    : entries_(entries), script_hashes_(script_hashes) {}

const EmbeddedAsset* AssetTable::find(std::string_view key) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const EmbeddedAsset& e, std::string_view k) { return e.key < k; });
  // lower_bound gives the first key not less than `key`, so an absent key lands on its neighbour
  // or on the end; both must be ruled out.
  if (it == entries_.end() || it->key != key) return nullptr;
  return &*it;
}

bool AssetTable::contains(std::string_view key) const { return find(key) != nullptr; }

std::optional<std::string> AssetTable::get(std::string_view key) const {
  const EmbeddedAsset* entry = find(key);
  if (!entry) return std::nullopt;
  return brotli_decode({entry->data, entry->size});
}

std::vector<std::string> AssetTable::script_hashes(std::string_view /*page_key*/) const {
  return {script_hashes_.begin(), script_hashes_.end()};
}

std::optional<std::string> brotli_decode(std::span<const unsigned char> stream) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out;
  // The compressed size is only a starting guess; the string grows as needed.
  out.reserve(stream.size());
  const uint8_t* next_in = stream.data();
  size_t avail_in = stream.size();
  uint8_t buffer[4096];
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // Each pass drains a full or partial buffer. A request for more input with none left means a
  // truncated stream: the loop ends and the result check below returns nullopt.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT ||
         (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && avail_in > 0)) {
    uint8_t* next_out = buffer;
    size_t avail_out = sizeof buffer;
    result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - avail_out);
  }
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

}  // namespace lumadrift::shell
