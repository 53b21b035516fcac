#pragma once
// The front end compiled into the program: one Brotli stream per file of the build output, looked
// up by exact key ("/index.html", "/assets/index-AbCd1234.js"), plus the SHA-256 hashes of every
// script for the page's content security policy. The generator in tools/ writes the table.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumadrift::shell {

struct EmbeddedAsset {
  std::string_view key;
  const unsigned char* data;  // one Brotli stream
  std::size_t size;
};

class AssetTable {
 public:
  // `entries` must be sorted by key (the generator sorts them); `script_hashes` are the
  // "'sha256-…'" sources of every script file.
  AssetTable(std::span<const EmbeddedAsset> entries, std::span<const std::string_view> script_hashes);

  // The file's bytes, decompressed anew on every call; nullopt when the key is absent or its
  // stream does not decode.
  std::optional<std::string> get(std::string_view key) const;
  bool contains(std::string_view key) const;
  std::size_t size() const { return entries_.size(); }
  std::span<const EmbeddedAsset> entries() const { return entries_; }

  // The global script hashes followed by the page's own (no page has inline scripts).
  std::vector<std::string> script_hashes(std::string_view page_key) const;

 private:
  const EmbeddedAsset* find(std::string_view key) const;

  std::span<const EmbeddedAsset> entries_;
  std::span<const std::string_view> script_hashes_;
};

// Decodes one Brotli stream; nullopt when it is malformed or truncated.
std::optional<std::string> brotli_decode(std::span<const unsigned char> stream);

}  // namespace lumadrift::shell
