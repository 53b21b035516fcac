#pragma once
// Office Open XML documents (Word, PowerPoint, Excel) as plain text for a model. Every container is
// checked before anything in it is parsed: entry count, declared entry sizes and their sum, and
// each part is read through a cap that a lying size header cannot get past. Pure functions: no
// files, no settings, no logging. Failures throw OfficeError, whose text is the whole message.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/error.h"

namespace lumadrift::agent::office {

class OfficeError : public Error {
 public:
  explicit OfficeError(std::string message) : Error(std::move(message)) {}
};

inline constexpr uint64_t kMaxEntries = 4096;
inline constexpr uint64_t kMaxEntryBytes = 64ull * 1024 * 1024;
inline constexpr uint64_t kMaxPackageBytes = 256ull * 1024 * 1024;
inline constexpr size_t kMaxOutputChars = 400'000;
// How deep the elements of one part may nest.
inline constexpr size_t kMaxXmlDepth = 1000;
// How many elements and attributes a part read whole into a tree may hold (the small parts: styles,
// workbook, relationships); a tree node costs ten times and more the bytes of its markup.
inline constexpr size_t kMaxTreeNodes = 1'000'000;

bool is_office_extension(std::string_view ext);
bool is_legacy_office_extension(std::string_view ext);
std::string legacy_message(std::string_view ext);

// Throws OfficeError with the first failed check.
void validate_container(std::string_view bytes);

// N when `name` is `prefix`, an unsigned 32-bit decimal (optional "+") and ".xml".
std::optional<uint32_t> numbered_part(std::string_view name, std::string_view prefix);
// The text capped at 400,000 characters, and whether it was cut.
std::pair<std::string, bool> truncate_chars(std::string text);

std::string read_docx(std::string_view bytes);
std::string read_pptx(std::string_view bytes);
std::string read_xlsx(std::string_view bytes, const std::optional<std::string>& sheet,
                      const std::optional<std::string>& range, bool formulas);

// A1 references of the Excel reader.
std::pair<uint32_t, uint32_t> parse_cell_ref(std::string_view ref);
std::string cell_ref(uint32_t row, uint32_t column);
std::string sanitize_cell(std::string_view text);

}  // namespace lumadrift::agent::office
