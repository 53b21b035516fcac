#pragma once
// What the program compiles into itself for the shell: its identity, its one window, the page's
// content security policy, the local-file scope, the updater settings and the permission set of
// the page. The program fills these tables in app/config; the shell only reads them.

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace lumadrift::shell {

class AssetTable;

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";  // a page of the embedded table
  std::string title;
  int width = 800;
  int height = 600;
  bool resizable = true;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
  bool maximized = false;
  bool fullscreen = false;
};

struct UpdaterConfig {
  std::string pubkey;                  // base64 of a minisign public-key file
  std::vector<std::string> endpoints;  // manifest URLs, tried in order; HTTPS only
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;  // names the per-user folders
  std::vector<WindowConfig> windows;
  // Directive -> sources separated by blanks.
  std::vector<std::pair<std::string, std::string>> csp;
  // Directives never rewritten when hashes are added to a served page's policy.
  std::vector<std::string> csp_exempt_directives;
  // Paths the asset scheme may serve ("$APPDATA/**").
  std::vector<std::string> asset_scope;
  UpdaterConfig updater;
};

// The page's grant: which plugin commands which window may call, and the plugin scopes.
struct PermissionSet {
  std::vector<std::string> window_patterns;  // labels ("*" wildcards allowed)
  // Keys "<plugin>|<command>", e.g. "fs|write_text_file".
  std::set<std::string> allowed;
  std::set<std::string> denied;
  std::vector<std::string> fs_scope;          // "$APPDATA", "$APPDATA/**"
  std::vector<std::string> opener_url_scope;  // "https://*", "mailto:*"
};

// The generated application context: built once at start-up and moved into the application.
struct Context {
  AppConfig config;
  PermissionSet permissions;
  const AssetTable* assets = nullptr;  // static storage, owned by the generated table
};

}  // namespace lumadrift::shell
