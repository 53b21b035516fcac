#pragma once
// Forward declarations of the desktop shell, for headers that only pass these types around.

namespace lumadrift::shell {

class App;
class AppBuilder;
class AppHandle;
struct Context;
class EventBus;
class ManagedState;
class PathResolver;
class PathScope;
class Plugin;
struct PluginCall;
class Responder;
class Updater;

}  // namespace lumadrift::shell
