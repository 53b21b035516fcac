#pragma once
// The asset scheme: local files the page may show ("asset://localhost/<percent-encoded path>"),
// limited to the configured scope plus what the user picked in a dialog.

#include <optional>
#include <string>
#include <string_view>

#include "platform/shell/schemes/path_scope.h"
#include "platform/shell/schemes/scheme_response.h"

namespace lumadrift::shell {

inline constexpr std::string_view kAssetScheme = "asset";

// "asset://localhost/" + the percent-encoded path (every byte outside A-Z a-z 0-9 - _ . ! ~ * ' ( )).
std::string convert_file_src(std::string_view path);

// `range` is the request's "Range" header when it has one.
SchemeResponse serve_local_asset(const PathScope& scope, std::string_view uri, const std::optional<std::string>& range);

}  // namespace lumadrift::shell
