/*
 * Builds the desktop shell's settings and the list of plugin commands its page may call, as plain
 * values with no state kept between calls. The two functions must agree: the window label set in
 * app_config is the one permission_set grants commands to, and $APPDATA bounds both the asset
 * scope and the file system scope. The tests beside this code pin several of the values, among
 * them the number of grants.
 */
#include "app/config/app_config.h"

namespace lumadrift::app::config {

shell::AppConfig app_config() {
  shell::AppConfig c;
  c.product_name = "LumaDrift";
  c.version = "0.12.0";
  c.identifier = "app.lumadrift.desktop";

  shell::WindowConfig main;
  // Must match window_patterns in permission_set; the page of a window with another label, even
  // "main2", has its plugin commands refused.
  main.label = "main";
  main.url = "index.html";
  main.title = "LumaDrift";
  main.width = 1200;
  main.height = 800;
  c.windows.push_back(main);

  // The page may run only its own scripts (hashes are added per served page); styles may be inline.
  c.csp = {
      {"default-src", "'self'"},
      {"script-src", "'self'"},
      {"style-src", "'self' 'unsafe-inline'"},
      {"img-src", "'self' asset: http://asset.localhost data: blob: http: https:"},
      {"media-src", "'self' asset: http://asset.localhost data: blob:"},
      {"font-src", "'self' data:"},
      {"connect-src", "'self' ipc: http://ipc.localhost"},
      {"object-src", "'none'"},
      {"frame-src", "'none'"},
      {"form-action", "'none'"},
      {"base-uri", "'self'"},
  };
  // Under the CSP standard a browser ignores 'unsafe-inline' once the directive holds a hash or
  // nonce, so adding one to style-src would block the inline styles.
  c.csp_exempt_directives = {"style-src"};
  c.asset_scope = {"$APPDATA/**"};

  // The two literals join into one string, whose length of 152 characters the test checks; it may
  // be split elsewhere, but no character may be lost.
  c.updater.pubkey =
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgREEyREI2REI4NTE3QzBDOQpSV1RKd0JlRjI3WXQya3Bh"
      "NkZZZ3RLRy83UmR3RnhYajdLY2lFQXdHZ1U1bVdBSVJoazJlR0g2cgo=";
  c.updater.endpoints = {
      "https://download.lumadrift.app/latest.json",
      "https://github.com/lumadrift/lumadrift/releases/latest/download/latest.json",
  };
  return c;
}

shell::PermissionSet permission_set() {
  shell::PermissionSet p;
  p.window_patterns = {"main"};
  // Each row is a plugin and the commands granted on it. What is not listed is refused, such as
  // exit of "process" or set_title of "window". Adding or removing an entry changes the total of
  // 125 that the test expects.
  const std::pair<const char*, std::vector<const char*>> grants[] = {
      {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version", "app_version"}},
      {"dialog", {"ask", "confirm", "message", "open", "save"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"fs",
       {"copy_file",
        "create",
        "exists",
        "fstat",
        "ftruncate",
        "lstat",
        "mkdir",
        "open",
        "read",
        "read_dir",
        "read_file",
        "read_text_file",
        "read_text_file_lines",
        "read_text_file_lines_next",
        "remove",
        "rename",
        "seek",
        "stat",
        "truncate",
        "unwatch",
        "watch",
        "write",
        "write_file",
        "write_text_file"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"process", {"restart"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"available_monitors",
        "current_monitor",
        "cursor_position",
        "get_all_windows",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "scale_factor",
        "set_theme",
        "theme",
        "title"}},
  };
  // An entry has the form "fs|write_file"; the page's command name carries a "plugin:" prefix in
  // front of that, which is not stored here.
  for (const auto& [plugin, commands] : grants)
    for (const char* command : commands) p.allowed.insert(std::string(plugin) + "|" + command);
  // The first pattern names the directory itself, the second what lies below it.
  p.fs_scope = {"$APPDATA", "$APPDATA/**"};
  // Mail and phone links have no slashes after the scheme, hence the shorter patterns. Schemes
  // such as file, ftp and javascript match none of the four.
  p.opener_url_scope = {"mailto:*", "tel:*", "http://*", "https://*"};
  return p;
}

}  // namespace lumadrift::app::config
