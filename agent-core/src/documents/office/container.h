#pragma once
// The checked ZIP container and XML parsing shared by the three Office readers (module-internal).

#include <memory>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "agent-core/src/files/utf8_stream.h"

struct zip;
struct zip_file;

namespace lumadrift::agent::office {

// One part of an archive read piece by piece under the checks of Archive::read_entry: the size cap
// is enforced as the bytes arrive, and invalid UTF-8 is reported when the end is reached, so the
// same part fails with the same message whichever way it is read.
class EntryReader {
 public:
  ~EntryReader();
  EntryReader(EntryReader&& other) noexcept;
  EntryReader(const EntryReader&) = delete;
  EntryReader& operator=(const EntryReader&) = delete;
  EntryReader& operator=(EntryReader&&) = delete;

  // Up to `size` more bytes into `out`; 0 once the part is read through. Throws the part messages.
  size_t read(char* out, size_t size);
  // The size the part declares, 0 when unknown; only a hint for buffers.
  uint64_t declared_size() const { return declared_; }

 private:
  friend class Archive;
  EntryReader(zip_file* file, std::string name, uint64_t declared)
      : file_(file), name_(std::move(name)), declared_(declared) {}

  zip_file* file_;
  std::string name_;
  uint64_t declared_;
  uint64_t total_ = 0;
  Utf8Stream utf8_;
};

// An opened archive over bytes the caller keeps alive.
class Archive {
 public:
  static Archive open_checked(std::string_view bytes);  // validate_container, then open
  ~Archive();
  Archive(Archive&& other) noexcept;
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;
  Archive& operator=(Archive&&) = delete;

  uint64_t entry_count() const;
  // The entry's name, or "Invalid ZIP entry {}: {}".
  std::string entry_name(uint64_t index) const;
  bool has_entry(std::string_view name) const;
  // The part's text under the size cap; throws the part messages.
  std::string read_entry(std::string_view name) const;
  // The same part as a stream of pieces; "Missing OOXML part" and the declared-size check are
  // thrown here, the rest by EntryReader::read.
  EntryReader open_entry(std::string_view name) const;

 private:
  explicit Archive(zip* archive) : archive_(archive) {}
  zip* archive_;
};

// Parses a part; local names only from here on. Throws OfficeError(prefix + description) on
// malformed XML, and refuses DOCTYPE declarations and nesting deeper than kMaxXmlDepth.
pugi::xml_document parse_part(std::string& text, std::string_view error_prefix);

// The part of a qualified name after its first ":".
std::string_view local_name(const char* name);
// The first attribute whose local name is `want`.
const char* attribute(const pugi::xml_node& node, std::string_view want);

// Visits the tree in document order without recursion: `enter(node, empty)` for every element
// (empty: it has no children) and text or CDATA node, `leave(node)` after the children of an
// element that had some.
// `enter` returning false stops the walk.
template <typename Enter, typename Leave>
void walk(const pugi::xml_node& root, Enter&& enter, Leave&& leave) {
  pugi::xml_node node = root.first_child();
  while (node) {
    const bool is_element = node.type() == pugi::node_element;
    if (!enter(node, is_element && !node.first_child())) return;
    if (is_element && node.first_child()) {
      node = node.first_child();
      continue;
    }
    while (node && !node.next_sibling()) {
      node = node.parent();
      if (!node || node == root) return;
      leave(node);
    }
    node = node.next_sibling();
  }
}

inline constexpr const char* kDoctypeRefused = "DOCTYPE declarations are not allowed in OOXML parts.";

}  // namespace lumadrift::agent::office
