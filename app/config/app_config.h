#pragma once
// The compiled-in configuration of the desktop shell and the page's permission set.

#include "platform/shell/base/context.h"

namespace lumadrift::app::config {

shell::AppConfig app_config();
shell::PermissionSet permission_set();

}  // namespace lumadrift::app::config
