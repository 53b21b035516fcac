#pragma once
// Per-turn backups of the files the agent changed: data folder / "file-history" / <conversation> /
// <turn> / with an "index.jsonl" journal per turn. Old turns expire once per start.

#include <chrono>
#include <cstddef>
#include <filesystem>

namespace lumadrift::agent::file_history {

// Removes every turn folder whose "index.jsonl" was last modified more than `max_age` before `now`
// (a turn without a readable journal stays), then each conversation folder left empty. Returns the
// number of turn folders removed; every error is skipped.
size_t sweep(const std::filesystem::path& root, std::chrono::nanoseconds max_age,
             std::chrono::system_clock::time_point now);

}  // namespace lumadrift::agent::file_history
