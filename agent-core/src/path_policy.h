#pragma once
// Folders private to the agent's tools: the program's own data and caches. Paths inside a private
// folder are closed to the tools unless they lie inside one of the registered exceptions. The lists
// are process-wide and only grow.

#include <filesystem>
#include <vector>

namespace lumadrift::agent::path_policy {

// Normalises the folder and adds it unless an equal path is listed already.
void register_private_dir(const std::filesystem::path& dir);
void register_private_exception(const std::filesystem::path& dir);

std::vector<std::filesystem::path> private_dirs();
std::vector<std::filesystem::path> private_exceptions();

}  // namespace lumadrift::agent::path_policy
