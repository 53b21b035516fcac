#include "app/src/startup/run.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "app/config/app_config.h"
#include "app/config/ui_assets.h"
#include "app/src/commands/e2e.h"
#include "app/src/startup/process_exit.h"
#include "app/src/startup/shell_handlers.h"
#include "platform/base/error.h"
#include "platform/runtime/allocator.h"
#include "platform/runtime/program_image.h"
#include "platform/shell/app.h"
#include "platform/shell/base/log.h"
#include "platform/shell/fetch/fetch_bridge.h"
#include "platform/shell/plugins/plugin.h"
#include "platform/shell/updater/semver.h"

namespace lumadrift::app {
namespace {

constexpr size_t kContextStack = size_t{8} * 1024 * 1024;

shell::Context generated_context() {
  shell::Context context{config::app_config(), config::permission_set(), &config::embedded_ui_assets()};
  if (!shell::SemVer::parse(context.config.version))
    throw Error::format("the configured version \"{}\" is not a semantic version", context.config.version);
  return context;
}

// Builds the context on a thread of its own with an 8 MiB stack and waits for it.
shell::Context build_context_on_thread() {
  struct Job {
    std::optional<shell::Context> context;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* data) -> void* {
        pthread_setname_np(pthread_self(), "build-context");
        auto* j = static_cast<Job*>(data);
        try {
          j->context = generated_context();
        } catch (...) {
          std::fputs("the generated application context panicked while it was being created\n", stderr);
          std::_Exit(101);
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    std::_Exit(101);
  }
  pthread_join(thread, nullptr);
  return std::move(*job.context);
}

}  // namespace

void run(const std::vector<std::string>& args) {
  runtime::bound_allocator_arenas();
  // The start's code and the front end's compressed files are read once; a quiet window holds
  // only what it runs again.
  runtime::add_quiet_release(runtime::release_program_image);
  // So are most of the libraries' pages: the start runs their set-up and their loader's tables once.
  runtime::add_quiet_release([] { runtime::release_loaded_libraries(); });
  bool automation = false;
  for (const auto& a : args) automation = automation || a == "--automation";

  shell::AppBuilder builder;
  builder.register_uri_scheme(std::string(shell::kFetchScheme), shell::fetch_scheme_response, shell::kFetchBodyCap);
  builder.plugin(shell::make_updater_plugin())
      .plugin(shell::make_process_plugin())
      .plugin(shell::make_opener_plugin())
      .plugin(shell::make_dialog_plugin())
      .plugin(shell::make_fs_plugin());
  shell::InvokeHandler dispatcher = invoke_dispatcher();
  if (automation) dispatcher = with_e2e_commands(std::move(dispatcher));
  builder.on_window_event(window_event_handler()).setup(setup_hook()).invoke_handler(std::move(dispatcher));

  shell::Context context = build_context_on_thread();
  // A driven test window must not reach the release servers: its update check finds no endpoint.
  if (automation) context.config.updater.endpoints.clear();

  shell::BuildOptions options;
  options.automation = automation;
  options.argv = args;
  builder.options(std::move(options));
  std::unique_ptr<shell::App> app;
  try {
    app = builder.build(std::move(context));
  } catch (const std::exception& e) {
    shell::log(shell::LogLevel::Error, "FATAL: Failed to build the desktop application: {}", e.what());
    end_process(1);
  }
  // The exit pass has run by the time the loop returns; workers that are still busy keep the objects
  // they use, because nothing is destroyed on the way out.
  end_process(app->run(run_event_handler()));
}

}  // namespace lumadrift::app
