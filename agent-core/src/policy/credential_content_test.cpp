#include "agent-core/src/policy/credential_content.h"

#include <fstream>

#include <gtest/gtest.h>

#include "agent-core/src/tools/testing/scratch_dir.h"

namespace lumadrift::agent::sandbox {
namespace {

namespace fs = std::filesystem;

struct Case {
  const char* file;
  const char* text;
  bool secret;
};

// What a project's configuration usually holds (settings a build needs) against what makes it a
// secret, in each file's own format.
TEST(CredentialContent, TokensAgainstSettings) {
  const Case cases[] = {
      {"p/.npmrc", "registry=https://registry.example.invalid/\nalways-auth=true\nsave-exact=true\n", false},
      {"p/.npmrc", "//registry.example.invalid/:_authToken=npm_abc123\n", true},
      {"p/.npmrc", "//registry.example.invalid/:_auth = dXNlcjpwYXNz\n", true},
      {"p/.npmrc", "//r.example.invalid/:_password=cGFzcw==\n//r.example.invalid/:username=ada\n", true},
      {"p/.npmrc", "registry=https://ada:hunter2@registry.example.invalid/\n", true},
      // The token comes from the environment: the file holds none.
      {"p/.npmrc", "//registry.example.invalid/:_authToken=${NPM_TOKEN}\n", false},
      {"p/.npmrc", "; _authToken=npm_abc123\n# password=x\n", false},
      {"p/.yarnrc", "registry \"https://r.example.invalid/\"\nsave-prefix \"~\"\n", false},
      {"p/.yarnrc", "\"//r.example.invalid/:_authToken\" npm_abc\n", true},
      {"p/.yarnrc.yml", "nodeLinker: node-modules\nnpmRegistryServer: \"https://r.example.invalid\"\n", false},
      {"p/.yarnrc.yml", "npmScopes:\n  acme:\n    npmAuthToken: \"npm_abc\"\n", true},
      {"p/.yarnrc.yml", "npmScopes:\n  acme:\n    npmAuthToken: \"${NPM_TOKEN}\"\n", false},
      {"p/.pypirc", "[distutils]\nindex-servers =\n    pypi\n[pypi]\nusername = __token__\n", false},
      {"p/.pypirc", "[pypi]\nusername = __token__\npassword = pypi-AgEIcHlwaS5vcmc\n", true},
      {"p/bunfig.toml", "[install]\noptional = true\n", false},
      {"p/bunfig.toml", "[install.scopes]\nacme = { token = \"abc\", url = \"https://r.example.invalid/\" }\n", true},
      {"p/.docker/config.json", R"({"credsStore":"desktop","auths":{"https://index.docker.io/v1/":{}}})", false},
      {"p/.docker/config.json", R"({"auths":{"ghcr.io":{"auth":"YWRhOnRva2Vu"}}})", true},
      {"p/.docker/config.json", "{\n  \"auths\": {\n    \"r\": {\n      \"identitytoken\": \"eyJ\"\n    }\n  }\n}\n",
       true},
      {"p/.cargo/credentials.toml", "[registry]\ntoken = \"cio_abc\"\n", true},
      {"p/.cargo/credentials.toml", "# nothing yet\n", false},
      {"p/.gem/credentials", "---\n:rubygems_api_key: rubygems_abc\n", true},
      {"p/.terraformrc", "credentials \"app.terraform.io\" {\n  token = \"abc.atlasv1.def\"\n}\n", true},
      {"p/.terraformrc", "plugin_cache_dir = \"$HOME/.terraform.d/plugin-cache\"\n", false},
      {"p/.my.cnf", "[client]\nuser=ada\npassword=hunter2\n", true},
      {"p/.my.cnf", "[client]\nuser=ada\nhost=db\n", false},
      // Any other file, whatever it holds, is not judged here.
      {"p/config.json", R"({"auths":{"r":{"auth":"x"}}})", false},
      {"p/credentials.toml", "token = \"x\"\n", false},
      {"p/notes.txt", "password=hunter2\n", false},
  };
  for (const Case& c : cases) EXPECT_EQ(holds_credential(c.file, c.text), c.secret) << c.file << ": " << c.text;
}

TEST(CredentialContent, FilesOnDisk) {
  agent::testing::ScratchDir dir;
  const fs::path token = dir.path / "secrets/.npmrc";
  const fs::path settings = dir.path / ".npmrc";
  fs::create_directories(token.parent_path());
  std::ofstream(token) << "//registry.example.invalid/:_authToken=npm_abc123\n";
  std::ofstream(settings) << "registry=https://registry.example.invalid/\n";
  EXPECT_TRUE(credential_config_with_secret(token));
  EXPECT_FALSE(credential_config_with_secret(settings));
  EXPECT_FALSE(credential_config_with_secret(dir.path / "missing/.npmrc"));
  // Too large to be settings: hidden rather than read whole.
  std::ofstream(settings) << std::string(300 * 1024, '#');
  EXPECT_TRUE(credential_config_with_secret(settings));
}

}  // namespace
}  // namespace lumadrift::agent::sandbox
