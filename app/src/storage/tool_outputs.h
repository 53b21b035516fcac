#pragma once
// The spill folder of long tool outputs: cache folder / "tool-outputs" / <conversation id> / files.
// Files expire by age (swept once per start) and a conversation's folder goes with the conversation.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

#include "app/src/storage/storage.h"

namespace lumadrift::app::tool_outputs {

// cache folder / "tool-outputs"; nullopt when the cache folder cannot be resolved. Creates nothing.
std::optional<std::filesystem::path> root(const AppDirs& dirs);

// Removes files directly inside the conversation folders of `root` whose age is strictly greater than
// `max_age`, then every conversation folder left empty. Returns the number of files removed; never
// fails and logs nothing.
size_t sweep(const std::filesystem::path& root, std::chrono::nanoseconds max_age,
             std::chrono::system_clock::time_point now);

// Removes root / conversation id with its content. A missing folder is fine; a failure is logged; an
// id that is not a canonical UUID is refused (logged) before it touches a path.
void remove_conversation(const std::filesystem::path& root, std::string_view conversation_id);

// The spill folder of one conversation (root / id), or nullopt when the id is not a canonical UUID.
std::optional<std::filesystem::path> conversation_dir(const std::filesystem::path& root,
                                                      std::string_view conversation_id);

}  // namespace lumadrift::app::tool_outputs
