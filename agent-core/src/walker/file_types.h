#pragma once
// The walker's table of file types: a language or format name and the file-name globs of its files
// ("rust" -> "*.rs"), for walks that list only files of some types.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumadrift::agent::walker {

struct FileType {
  std::string_view name;
  std::vector<std::string_view> globs;
};

std::span<const FileType> file_types();

// The globs of a type by name or alias; nothing for a name the table does not have.
std::optional<std::vector<std::string_view>> globs_of_type(std::string_view name);

}  // namespace lumadrift::agent::walker
