#pragma once

#include <initializer_list>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent-core/src/permission/resolve.h"
#include "agent-core/src/testing/fixture_home.h"

namespace lumadrift::agent::testing {

// The gate's decision in a fixture home whose project is the workspace, with session grants a test
// adds as it goes.
class GateFixture : public ::testing::Test {
 protected:
  GateFixture() { ctx.workspace = f.project; }

  permission::GateDecision bash(permission::PermissionMode mode, const std::string& command) {
    return permission::resolve_in(mode, ctx, "bash", nlohmann::json{{"command", command}}, grants);
  }
  void grant(std::initializer_list<const char*> keys) {
    for (auto k : keys) grants.grant_scope(permission::GrantScope::bash({k}));
  }

  FixtureHome f;
  permission::GateContext ctx;
  permission::SessionGrants grants;
};

}  // namespace lumadrift::agent::testing
