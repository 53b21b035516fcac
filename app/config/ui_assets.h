#pragma once
// The front end's build output compiled into the program. Defined by the generated source that
// tools/embed_assets writes at build time (library ld_ui_assets, linked into the executable).

#include "platform/shell/schemes/asset_table.h"

namespace lumadrift::app::config {

const shell::AssetTable& embedded_ui_assets();

}  // namespace lumadrift::app::config
