#pragma once
// The approval request the page shows: the "permission-requested" event's payload. The page's
// contract is generated from these tables, so the core and the page read one set of field names.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/src/models/record.h"

namespace lumadrift::app::models {

// The sandbox card's choices: running the blocked command once outside, allowing the network for
// the session, and whether the user approved the command before the sandbox stopped it.
struct SandboxEscalationCard {
  bool retry_option = false;
  bool network_option = false;
  bool approved = false;
};
const RecordSchema& record_schema(const SandboxEscalationCard*);

// Why the call is shown although no rule refuses it ("security", "sensitive_read", "sandbox", ...)
// and what it concerns.
struct PermissionWarning {
  std::string kind;
  std::string detail;
};
const RecordSchema& record_schema(const PermissionWarning*);

// What "allow for this session" and "remember on this device" would cover: programs of a command
// line, a tool, an MCP server's tool, or a tool within one folder.
struct BashGrantScope {
  std::vector<std::string> bases;
};
const RecordSchema& record_schema(const BashGrantScope*);
struct ToolGrantScope {
  std::string tool;
};
const RecordSchema& record_schema(const ToolGrantScope*);
struct ServerToolGrantScope {
  std::string server;
  std::string tool;
};
const RecordSchema& record_schema(const ServerToolGrantScope*);
struct DirectoryGrantScope {
  std::string tool;
  std::string dir;  // the folder's display form
};
const RecordSchema& record_schema(const DirectoryGrantScope*);

// Written as {"kind": "bash" | "tool" | "server_tool" | "directory", ...the scope's fields}: the
// page's own tag key, so the union has its own codec and type text rather than the "type"-tagged
// unions' ones.
using GrantScopeView = std::variant<BashGrantScope, ToolGrantScope, ServerToolGrantScope, DirectoryGrantScope>;
std::span<const std::string_view> grant_scope_kinds();

// What approving lets a sandboxed command reach beyond its sandbox: folders it may write, paths
// with no bound, and the network host.
struct SandboxEscape {
  std::vector<std::string> writable_roots;
  std::vector<std::string> unbounded;
  std::optional<std::string> network;
};
const RecordSchema& record_schema(const SandboxEscape*);

struct PermissionRequestEvent {
  std::string conversation_id;
  std::string request_id;
  std::string tool_name;
  std::string subject;
  std::string tier;
  std::optional<PermissionWarning> warning;
  std::optional<GrantScopeView> grant;
  std::optional<GrantScopeView> remember;
  std::optional<SandboxEscalationCard> escalation;
  std::optional<SandboxEscape> escape;
  // An MCP server tool's call: the arguments it would be sent, as indented JSON.
  std::optional<std::string> arguments;
};
const RecordSchema& record_schema(const PermissionRequestEvent*);

}  // namespace lumadrift::app::models

namespace lumadrift::records {

template <>
struct Codec<app::models::GrantScopeView> {
  static void write(const app::models::GrantScopeView& v, JsonWriter& w);
};
template <>
struct ValueType<app::models::GrantScopeView> {
  static void describe(ValueTypeText& out);
};

}  // namespace lumadrift::records
