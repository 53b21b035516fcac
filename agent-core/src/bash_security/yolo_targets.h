#pragma once
// What a mode that never asks must refuse once a command's words are expanded as bash will expand
// them: variables whose values the line itself sets (and the home folder's), braces, "~", "..", the
// directory an earlier "cd" on the line moved to. Deleting, moving or overwriting the root, the home
// folder, a folder that holds either, a system folder or a disk is refused, and so is a deletion,
// move or overwrite whose target only the run can tell, and a write that expands into a protected
// place.

#include <optional>
#include <string>
#include <string_view>

#include "agent-core/src/policy/path_policy.h"

namespace lumadrift::agent::bash_security {

struct YoloRefusal {
  // "Blocked: ..." for a destruction; empty when `block` says what the write reaches.
  std::string message;
  std::optional<path_policy::ReadBlock> block;
};

// `dir` is the folder the command runs in, when it is known.
std::optional<YoloRefusal> yolo_refusal(std::string_view command, const std::optional<std::string>& dir);

}  // namespace lumadrift::agent::bash_security
