/*
 * Supplies an "updater" plugin that declines every command, so handle never starts any work or
 * answers a call.
 */
#include "platform/shell/app_core.h"

namespace lumadrift::shell {
namespace {
class UpdaterPlugin : public Plugin {
 public:
  std::string_view name() const override { return "updater"; }
  bool handle(const PluginCall&) override { return false; }
};
}  // namespace
std::unique_ptr<Plugin> make_updater_plugin() { return std::make_unique<UpdaterPlugin>(); }
}  // namespace lumadrift::shell
