/*
 * Opens Office packages held in memory and turns their parts into text and XML trees under fixed
 * limits. Archive::open_checked runs validate_container over the whole package before an Archive
 * exists; open_entry then hands out an EntryReader, which inflates a part in chunks and counts
 * what really arrives. A part read whole goes to parse_part, which measures the text before
 * building a tree in that same buffer. The archive reads from the caller's bytes and the tree
 * points into the caller's string, so both must outlive what is made from them.
 */
#include "agent-core/src/documents/office/container.h"

#include <zip.h>

#include <algorithm>
#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "agent-core/src/documents/office/office.h"
#include "agent-core/src/documents/progress.h"
#include "agent-core/src/files/tool_fs.h"
#include "platform/base/utf8.h"

namespace lumadrift::agent::office {
namespace {

// The 0 passed to the buffer source means libzip neither owns nor frees the bytes, so they must
// stay in place until the archive is closed.
zip* open_archive(std::string_view bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw OfficeError("Invalid ZIP container: " + text);
  }
  // On success the archive takes over the source; on failure it is still ours, so only that branch
  // frees it.
  zip* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (!archive) {
    zip_source_free(source);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw OfficeError("Invalid ZIP container: " + text);
  }
  zip_error_fini(&error);
  return archive;
}

// Discarding closes the archive without trying to write anything back.
struct ArchiveCloser {
  void operator()(zip* z) const { zip_discard(z); }
};

bool starts_with(std::string_view bytes, std::string_view magic) { return bytes.substr(0, magic.size()) == magic; }

// The deepest element nesting of the XML text, measured without building anything. Comments,
// CDATA sections, processing instructions and quoted attribute values are stepped over.
size_t nesting_depth(std::string_view x) {
  // A self-closing element does not add a level: for <a><b/></a> the depth goes to 1 at a, stays
  // there at b and returns to 0, so the result is 1.
  size_t depth = 0, deepest = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    if (x[i] != '<') continue;
    const std::string_view rest = x.substr(i);
    // Leaves i on the last character of the end marker, since the loop's own increment steps past
    // it. Without an end marker, i moves to the end of the text and the scan stops.
    const auto skip_to = [&](std::string_view end) {
      const size_t at = x.find(end, i);
      i = at == std::string_view::npos ? x.size() : at + end.size() - 1;
    };
    // Comments and CDATA must be tried before the general <! case, which would stop at the first >
    // inside them and take their content for tags.
    if (rest.starts_with("<!--")) {
      skip_to("-->");
    } else if (rest.starts_with("<![CDATA[")) {
      skip_to("]]>");
    } else if (rest.starts_with("<?") || rest.starts_with("<!")) {
      skip_to(">");
    } else if (rest.starts_with("</")) {
      // A stray closing tag must not wrap the unsigned depth below zero.
      if (depth > 0) --depth;
      skip_to(">");
    } else {
      // Tracks the open quote so that a > inside an attribute value, as in a="x>y", does not end
      // the tag.
      char quote = 0;
      size_t j = i + 1;
      for (; j < x.size(); ++j) {
        if (quote) {
          if (x[j] == quote) quote = 0;
        } else if (x[j] == '"' || x[j] == '\'') {
          quote = x[j];
        } else if (x[j] == '>') {
          break;
        }
      }
      // A tag cut off by the end of the text counts as opened.
      if (j >= x.size() || x[j - 1] != '/') deepest = std::max(deepest, ++depth);
      i = j;
    }
  }
  return deepest;
}

}  // namespace

// Expects the extension in lower case and without its dot: "DOCX" and ".docx" both give false.
bool is_office_extension(std::string_view e) {
  return e == "docx" || e == "docm" || e == "xlsx" || e == "xlsm" || e == "pptx" || e == "pptm";
}

bool is_legacy_office_extension(std::string_view e) { return e == "doc" || e == "xls" || e == "ppt"; }

std::string legacy_message(std::string_view ext) {
  return fmt::format(
      "Legacy binary Office format \".{}\" is not supported. Save it as .docx/.xlsx/.pptx (or convert with "
      "LibreOffice) and read again.",
      ext);
}

void validate_container(std::string_view bytes) {
  using namespace std::string_view_literals;
  // Tested before the ZIP signatures so that an encrypted document gets advice it can act on, not
  // the plain "not a ZIP" message.
  if (bytes.size() >= 8 && starts_with(bytes, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv)) {
    throw OfficeError(
        "File is an OLE compound document: it is either password-protected (encrypted OOXML) or a legacy binary "
        "Office format. Decrypt it or save as .docx/.xlsx/.pptx first.");
  }
  if (bytes.size() < 4 || !(starts_with(bytes, "PK\x03\x04"sv) || starts_with(bytes, "PK\x05\x06"sv) ||
                            starts_with(bytes, "PK\x07\x08"sv))) {
    throw OfficeError("File does not have a ZIP container; it is not a valid OOXML document.");
  }
  // Owned here so that every throw below closes the archive.
  std::unique_ptr<zip, ArchiveCloser> archive(open_archive(bytes));
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  if (count < 0) throw OfficeError("Invalid ZIP container: cannot count entries");
  if (static_cast<uint64_t>(count) > kMaxEntries) {
    throw OfficeError(fmt::format("ZIP container has {} entries (limit {}).", count, kMaxEntries));
  }
  uint64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    // Opening the raw stream finds the entry's local header; nothing is decompressed.
    zip_file_t* raw = zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_COMPRESSED);
    if (!raw) {
      throw OfficeError(fmt::format("Invalid ZIP entry {}: {}", i, zip_strerror(archive.get())));
    }
    zip_fclose(raw);
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), 0, &stat) != 0) {
      throw OfficeError(fmt::format("Invalid ZIP entry {}: {}", i, zip_strerror(archive.get())));
    }
    // An entry of unknown size counts as 0 here; EntryReader::read still holds it to the cap as it
    // inflates.
    const uint64_t size = (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0;
    if (size > kMaxEntryBytes) {
      const char* name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
      throw OfficeError(
          fmt::format("ZIP entry \"{}\" declares {} bytes (limit {}).", name ? name : "", size, kMaxEntryBytes));
    }
    // The sum sticks at the largest value rather than wrapping round to a small total that would
    // pass the limit.
    total = size > std::numeric_limits<uint64_t>::max() - total ? std::numeric_limits<uint64_t>::max() : total + size;
  }
  if (total > kMaxPackageBytes) {
    throw OfficeError(fmt::format("ZIP package declares {} uncompressed bytes (limit {}).", total, kMaxPackageBytes));
  }
}

// The archive opened for validation is closed again and a second one opened over the same bytes,
// which must outlive the returned object.
Archive Archive::open_checked(std::string_view bytes) {
  validate_container(bytes);
  return Archive(open_archive(bytes));
}

Archive::~Archive() {
  if (archive_) zip_discard(archive_);
}

// The source is left with a null handle, so its destructor closes nothing.
Archive::Archive(Archive&& other) noexcept : archive_(std::exchange(other.archive_, nullptr)) {}

// A failed count reads as an empty archive.
uint64_t Archive::entry_count() const {
  const zip_int64_t n = zip_get_num_entries(archive_, 0);
  return n < 0 ? 0 : static_cast<uint64_t>(n);
}

std::string Archive::entry_name(uint64_t index) const {
  const char* name = zip_get_name(archive_, index, ZIP_FL_ENC_GUESS);
  if (!name) throw OfficeError(fmt::format("Invalid ZIP entry {}: {}", index, zip_strerror(archive_)));
  return name;
}

bool Archive::has_entry(std::string_view name) const {
  // Copied to a string because libzip wants a terminated name and a view need not be.
  return zip_name_locate(archive_, std::string(name).c_str(), ZIP_FL_ENC_GUESS) >= 0;
}

// Refuses an oversized part by its declared size before inflating any of it. The reader draws on
// this archive, so it must be used while the archive is open.
EntryReader Archive::open_entry(std::string_view name) const {
  const std::string key(name);
  const zip_int64_t index = zip_name_locate(archive_, key.c_str(), ZIP_FL_ENC_GUESS);
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (index < 0 || zip_stat_index(archive_, static_cast<zip_uint64_t>(index), 0, &stat) != 0) {
    throw OfficeError(fmt::format("Missing OOXML part \"{}\".", name));
  }
  if ((stat.valid & ZIP_STAT_SIZE) && stat.size > kMaxEntryBytes) {
    throw OfficeError(fmt::format("Part \"{}\" declares {} bytes (limit {}).", name, stat.size, kMaxEntryBytes));
  }
  zip_file_t* file = zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), 0);
  if (!file) throw OfficeError(fmt::format("Missing OOXML part \"{}\".", name));
  return EntryReader(file, key, (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0);
}

// The declared size only spares regrowth; the loop runs until read returns 0, the call that also
// gives the UTF-8 verdict.
std::string Archive::read_entry(std::string_view name) const {
  EntryReader reader = open_entry(name);
  std::string out;
  out.reserve(std::min<uint64_t>(reader.declared_size(), kMaxEntryBytes));
  char chunk[65536];
  while (const size_t got = reader.read(chunk, sizeof chunk)) out.append(chunk, got);
  return out;
}

EntryReader::~EntryReader() {
  if (file_) zip_fclose(file_);
}

EntryReader::EntryReader(EntryReader&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)),
      name_(std::move(other.name_)),
      declared_(other.declared_),
      total_(other.total_),
      utf8_(other.utf8_) {}

// Returns the bytes written to out, and 0 at the end of the entry and on every later call. The
// size must be above zero, since an empty read is taken for the end. Chunks are handed over before
// the text as a whole is known to be valid UTF-8, so a caller that stops early holds unchecked
// text.
size_t EntryReader::read(char* out, size_t size) {
  if (!file_) return 0;
  // One byte past the cap tells an understated size header from an honest one.
  const size_t want = std::min<uint64_t>(size, kMaxEntryBytes + 1 - std::min<uint64_t>(total_, kMaxEntryBytes));
  const zip_int64_t got = want == 0 ? 0 : zip_fread(file_, out, want);
  if (got < 0) throw OfficeError(fmt::format("Failed to read \"{}\": {}", name_, zip_file_strerror(file_)));
  // Every mebibyte inflated is a step of the decode: a part is allowed time by its size.
  if ((total_ >> 20) != ((total_ + static_cast<uint64_t>(got)) >> 20)) decode_worker::report_decode_step();
  total_ += static_cast<uint64_t>(got);
  // With exactly the cap already read, one more byte is still asked for; if it arrives, the total
  // passes the cap and the part is refused.
  if (total_ > kMaxEntryBytes)
    throw OfficeError(fmt::format("Part \"{}\" exceeds the uncompressed size limit.", name_));
  if (got == 0) {
    // The handle is cleared before the UTF-8 check can throw, so the destructor does not close it
    // a second time.
    zip_fclose(std::exchange(file_, nullptr));
    if (!utf8_.finish()) throw OfficeError(fmt::format("Part \"{}\" is not valid UTF-8.", name_));
    return 0;
  }
  utf8_.add(std::string_view(out, static_cast<size_t>(got)));
  return static_cast<size_t>(got);
}

// Parses in place: the text is altered, and names and values in the returned document point into
// it. Keep the string alive and untouched as long as the document is used.
pugi::xml_document parse_part(std::string& text, std::string_view error_prefix) {
  if (text.find("<!DOCTYPE") != std::string::npos || text.find("<!doctype") != std::string::npos) {
    throw OfficeError(kDoctypeRefused);
  }
  if (nesting_depth(text) > kMaxXmlDepth) {
    throw OfficeError(fmt::format("{}elements nest deeper than {} levels", error_prefix, kMaxXmlDepth));
  }
  // An upper estimate that needs no tree: each element has a < and each attribute an =. Closing
  // tags count too, so <a x="1">t</a> gives 3 for one element and one attribute.
  if (const size_t nodes =
          static_cast<size_t>(std::count(text.begin(), text.end(), '<') + std::count(text.begin(), text.end(), '='));
      nodes > kMaxTreeNodes) {
    throw OfficeError(
        fmt::format("{}the part holds more than {} elements and attributes", error_prefix, kMaxTreeNodes));
  }
  pugi::xml_document doc;
  // Whitespace-only text is kept (it is content inside w:t); entity references other than the five
  // predefined ones and character references stay as written.
  const auto options = pugi::parse_default | pugi::parse_ws_pcdata;
  const pugi::xml_parse_result result = doc.load_buffer_inplace(text.data(), text.size(), options, pugi::encoding_utf8);
  if (!result) throw OfficeError(fmt::format("{}{} at offset {}", error_prefix, result.description(), result.offset));
  return doc;
}

// Drops the namespace prefix, so "w:t" becomes "t". The view points into the given name.
std::string_view local_name(const char* name) {
  const std::string_view n(name);
  const size_t colon = n.find(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// Matches on the local name alone, so "r:id" and "id" both answer to "id" and the first in
// document order wins. A null result means absent, unlike an empty value.
const char* attribute(const pugi::xml_node& node, std::string_view want) {
  for (const pugi::xml_attribute a : node.attributes()) {
    if (local_name(a.name()) == want) return a.value();
  }
  return nullptr;
}

std::optional<uint32_t> numbered_part(std::string_view name, std::string_view prefix) {
  // The length test keeps the prefix and ".xml" from overlapping: "a.xml" with prefix "a.x" passes
  // the first two tests, and the subtraction below would wrap.
  if (!name.starts_with(prefix) || !name.ends_with(".xml") || name.size() < prefix.size() + 4) return std::nullopt;
  // For "xl/worksheets/sheet12.xml" with prefix "xl/worksheets/sheet" this leaves "12".
  std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - 4);
  // One leading plus is accepted, so "+3" reads as 3, while "++3" fails the digit test. Leading
  // zeros pass too, so different names can give the same number.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  uint32_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // A number too large for 32 bits, such as 4294967296, gives no result rather than a wrapped one.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

// The limit is in characters while the cut is at a byte offset. The flag tells the caller whether
// anything was dropped.
std::pair<std::string, bool> truncate_chars(std::string text) {
  const size_t kept = utf8::char_offset(text, kMaxOutputChars);
  if (kept == text.size()) return {std::move(text), false};
  text.resize(kept);
  return {std::move(text), true};
}

}  // namespace lumadrift::agent::office
