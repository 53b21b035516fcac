#pragma once
// Commands that only the end-to-end tests call. They exist only when the program runs under
// WebKitWebDriver ("--automation"); every other name goes on to `next`.

#include "platform/shell/app.h"

namespace lumadrift::app {

shell::InvokeHandler with_e2e_commands(shell::InvokeHandler next);

}  // namespace lumadrift::app
