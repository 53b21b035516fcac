#pragma once
// Resource reads: the URI is screened against the protected-path policy before anything is sent,
// and the answer becomes one text: text contents in a tag (cut to 64,000 bytes), binary contents
// saved as files in the conversation's tool-output folder and named by reference.

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace lumadrift::agent::mcp {

inline constexpr size_t kResourceTextLimit = 64000;
inline constexpr size_t kResourceBlobLimit = 20971520;

// Where binary contents are saved; with a scheme a file is named "{scheme}://{file name}".
struct SpillTarget {
  std::filesystem::path folder;
  std::optional<std::string> scheme;
};

std::string reference(const std::string& scheme, const std::string& name);
std::optional<std::string> scan_resource_uri(const std::string& uri);
std::string render_read_resource_result(const nlohmann::json& result, const std::optional<SpillTarget>& target);
std::string render_blob(const std::string& uri, const std::optional<std::string>& mime, const std::string& base64,
                        const std::optional<SpillTarget>& target);
std::string blob_extension(const std::optional<std::string>& mime);

}  // namespace lumadrift::agent::mcp
