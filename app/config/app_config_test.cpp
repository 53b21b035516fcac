/*
 * Pins the compiled-in configuration by running permission_set through the shell's own permission
 * and address checks and by reading app_config's values directly. A deliberate change to the
 * grants or the update key needs the matching number changed here.
 */
#include "app/config/app_config.h"

#include <gtest/gtest.h>

#include "platform/shell/plugins/permissions.h"

namespace lumadrift::app::config {
namespace {

TEST(PermissionSet, GrantsExactlyTheFrontEndsPluginCommands) {
  shell::PermissionSet p = permission_set();
  // Catches an added or dropped grant even when the command is in neither list below.
  EXPECT_EQ(p.allowed.size(), 125u);
  // The defaults stand for a local page in the main window. No value means allowed; otherwise the
  // result is the refusal text.
  auto check = [&](const char* cmd, const char* label = "main", bool local = true) {
    return shell::check_plugin_permission(p, cmd, label, local);
  };
  for (const char* allowed : {"plugin:fs|write_text_file", "plugin:window|set_theme", "plugin:process|restart",
                              "plugin:event|listen", "plugin:updater|download_and_install", "plugin:app|version",
                              "plugin:opener|open_url", "plugin:dialog|save", "plugin:resources|close"})
    EXPECT_EQ(check(allowed), std::nullopt) << allowed;
  for (const char* refused : {"plugin:window|set_title", "plugin:process|exit", "plugin:opener|open_path",
                              "plugin:window|close", "plugin:webview|create_webview", "plugin:shell|execute"})
    EXPECT_EQ(check(refused), "Command " + std::string(refused) + " not allowed by ACL");
  // A value here is a refusal: the label is compared whole and with its case, and a page that is
  // not local is refused even under the right label.
  EXPECT_TRUE(check("plugin:window|set_theme", "main2"));
  EXPECT_TRUE(check("plugin:window|set_theme", "Main"));
  EXPECT_TRUE(check("plugin:window|set_theme", "main", /*local=*/false));
  // A name without the "|" separator is refused with the ordinary message.
  EXPECT_EQ(check("plugin:nothing"), "Command plugin:nothing not allowed by ACL");
}

TEST(PermissionSet, OpenerScopeTakesWebMailAndPhoneLinksOnly) {
  shell::PermissionSet p = permission_set();
  for (const char* ok : {"https://example.com/a", "http://x", "mailto:a@b.c", "tel:+123"})
    EXPECT_TRUE(shell::url_in_scope(p, ok)) << ok;
  for (const char* no : {"file:///etc/passwd", "javascript:alert(1)", "lumadrift://localhost/", "ftp://x"})
    EXPECT_FALSE(shell::url_in_scope(p, no)) << no;
}

TEST(AppConfigTest, PolicyAndIdentity) {
  shell::AppConfig c = app_config();
  EXPECT_EQ(c.identifier, "app.lumadrift.desktop");
  // ASSERT ends the test on a wrong count, before windows[0] is read.
  ASSERT_EQ(c.windows.size(), 1u);
  EXPECT_EQ(c.windows[0].label, "main");
  EXPECT_EQ(c.updater.pubkey.size(), 152u);
  for (const auto& e : c.updater.endpoints) EXPECT_EQ(e.rfind("https://", 0), 0u) << e;
  for (const auto& [directive, sources] : c.csp) {
    if (directive == "script-src") {
      EXPECT_EQ(sources, "'self'");
    }
  }
}

}  // namespace
}  // namespace lumadrift::app::config
