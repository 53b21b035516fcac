#pragma once
// What the parser knows of each tag it tells apart, and the table that finds a tag by its name.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "agent-core/src/web_fetch/html_chars.h"
#include "agent-core/src/web_fetch/html_parser.h"

namespace lumadrift::agent::web::html {

// What the tree construction needs to know of a tag (for HTML elements).
enum TagFlag : uint16_t {
  kSpecial = 1,
  kImpliedEnd = 4,   // closed by "generate implied end tags"
  kThoroughEnd = 8,  // closed by the thorough form of it (table parts)
  kScope = 16,       // bounds the default scope
  kClosesP = 64,     // a block start tag that closes an open <p>
  kBlockEnd = 128,   // an end tag that closes up to its element when it is in scope
};

struct TagInfo {
  std::string_view name;
  uint16_t flags;
};

// In the order of HtmlTag.
extern const TagInfo kTags[static_cast<size_t>(HtmlTag::Count_)];

inline uint16_t flags_of(HtmlTag t) { return kTags[static_cast<size_t>(t)].flags; }

// Tag names to tags through an open-addressed table built once. Every tag of a page is looked up,
// so a name is keyed by its bytes packed into two words (zeros past its end) and its length: the hash
// is two multiplications and a match two compares, with no loop over the characters.
class TagTable {
 public:
  static constexpr size_t kLongest = 14;  // "annotation-xml"

  TagTable() {
    for (size_t i = 1; i < std::size(kTags); ++i) {
      const Slot key = key_of(kTags[i].name.data(), kTags[i].name.size(), false);
      size_t at = hash(key);
      while (slots_[at].tag != HtmlTag::Unknown) at = (at + 1) & kMask;
      slots_[at] = key;
      slots_[at].tag = static_cast<HtmlTag>(i);
    }
  }
  HtmlTag find(std::string_view name) const { return find(name.data(), name.size(), false); }
  // The tag of the name's lower-case form.
  HtmlTag find_folded(const char* name, size_t size) const { return find(name, size, true); }

 private:
  struct Slot {
    uint64_t lo = 0, hi = 0;
    size_t size = 0;
    HtmlTag tag = HtmlTag::Unknown;
  };
  static constexpr size_t kMask = 511;

  // The words are put together in registers: bytes stored one by one and read back as a word
  // stall the load until the stores retire.
  static Slot key_of(const char* name, size_t size, bool fold) {
    Slot key;
    for (size_t i = 0; i < size; ++i) {
      const auto c = static_cast<unsigned char>(name[i]);
      const uint64_t byte = static_cast<unsigned char>(fold ? kLowerCase[c] : c);
      (i < 8 ? key.lo : key.hi) |= byte << (8 * (i % 8));
    }
    key.size = size;
    return key;
  }
  static size_t hash(const Slot& key) {
    return static_cast<size_t>((key.lo * 0x9E3779B97F4A7C15ull + key.hi * 0xC2B2AE3D27D4EB4Full + key.size) >> 40) &
           kMask;
  }
  HtmlTag find(const char* name, size_t size, bool fold) const {
    if (size == 0 || size > kLongest) return HtmlTag::Unknown;
    const Slot key = key_of(name, size, fold);
    for (size_t at = hash(key); slots_[at].tag != HtmlTag::Unknown; at = (at + 1) & kMask) {
      const Slot& s = slots_[at];
      if (s.lo == key.lo && s.hi == key.hi && s.size == key.size) return s.tag;
    }
    return HtmlTag::Unknown;
  }

  std::array<Slot, kMask + 1> slots_;
};

const TagTable& tag_table();

}  // namespace lumadrift::agent::web::html
