/*
 * Builds the field tables through which the records of a permission request become JSON and type
 * text for the page. Each record_schema overload is picked by the type of a pointer it never reads
 * and returns a table built on the first call. A grant scope is a variant, so it has its own
 * codec, which takes the tag from grant_scope_kinds by the variant's index and then writes the
 * fields of the scope it holds. The tag list and the variant must therefore keep the same order.
 */
#include "app/src/models/permission_request.h"

#include <fmt/format.h>

namespace lumadrift::app::models {

const RecordSchema& record_schema(const SandboxEscalationCard*) {
  using R = SandboxEscalationCard;
  // Static, because the returned reference must stay valid after the call. The order of the
  // entries is the order in which the keys are written.
  static const FieldDef fields[] = {
      field<&R::retry_option>("retry_option"),
      field<&R::network_option>("network_option"),
      field<&R::approved>("approved"),
  };
  static const RecordSchema schema{"SandboxEscalationCard", fields};
  return schema;
}

const RecordSchema& record_schema(const PermissionWarning*) {
  using R = PermissionWarning;
  static const FieldDef fields[] = {
      field<&R::kind>("kind"),
      field<&R::detail>("detail"),
  };
  static const RecordSchema schema{"PermissionWarning", fields};
  return schema;
}

const RecordSchema& record_schema(const BashGrantScope*) {
  static const FieldDef fields[] = {field<&BashGrantScope::bases>("bases")};
  static const RecordSchema schema{"BashGrantScope", fields};
  return schema;
}

const RecordSchema& record_schema(const ToolGrantScope*) {
  static const FieldDef fields[] = {field<&ToolGrantScope::tool>("tool")};
  static const RecordSchema schema{"ToolGrantScope", fields};
  return schema;
}

const RecordSchema& record_schema(const ServerToolGrantScope*) {
  using R = ServerToolGrantScope;
  static const FieldDef fields[] = {
      field<&R::server>("server"),
      field<&R::tool>("tool"),
  };
  static const RecordSchema schema{"ServerToolGrantScope", fields};
  return schema;
}

const RecordSchema& record_schema(const DirectoryGrantScope*) {
  using R = DirectoryGrantScope;
  static const FieldDef fields[] = {
      field<&R::tool>("tool"),
      field<&R::dir>("dir"),
  };
  static const RecordSchema schema{"DirectoryGrantScope", fields};
  return schema;
}

std::span<const std::string_view> grant_scope_kinds() {
  // Indexed by GrantScopeView::index(): a ServerToolGrantScope has index 2 and so gets
  // "server_tool". A new alternative needs its tag at the same position.
  static constexpr std::string_view kinds[] = {"bash", "tool", "server_tool", "directory"};
  return kinds;
}

const RecordSchema& record_schema(const SandboxEscape*) {
  using R = SandboxEscape;
  static const FieldDef fields[] = {
      field<&R::writable_roots>("writable_roots"),
      field<&R::unbounded>("unbounded"),
      field<&R::network>("network"),
  };
  static const RecordSchema schema{"SandboxEscape", fields};
  return schema;
}

const RecordSchema& record_schema(const PermissionRequestEvent*) {
  using R = PermissionRequestEvent;
  // Optional fields without a flag keep their key even when empty; arguments loses its key
  // altogether when it holds nothing.
  static const FieldDef fields[] = {
      field<&R::conversation_id>("conversation_id"),
      field<&R::request_id>("request_id"),
      field<&R::tool_name>("tool_name"),
      field<&R::subject>("subject"),
      field<&R::tier>("tier"),
      field<&R::warning>("warning"),
      field<&R::grant>("grant"),
      field<&R::remember>("remember"),
      field<&R::escalation>("escalation"),
      field<&R::escape>("escape"),
      field<&R::arguments>("arguments", kOmitWhenAbsent),
  };
  static const RecordSchema schema{"PermissionRequestEvent", fields};
  return schema;
}

}  // namespace lumadrift::app::models

namespace lumadrift::records {

using app::models::GrantScopeView;

void Codec<GrantScopeView>::write(const GrantScopeView& v, JsonWriter& w) {
  std::visit(
      [&](const auto& scope) {
        // The scope's static type picks the table, while v.index() below picks the tag, so both
        // come from the same alternative.
        const RecordSchema& schema = schema_of<std::decay_t<decltype(scope)>>();
        w.begin_object();
        w.key("kind");
        w.string(app::models::grant_scope_kinds()[v.index()]);
        // Gives, for example, {"kind":"server_tool","server":"s","tool":"t"}. The loop does not
        // look at field flags, so a flag in a scope's table would have no effect here.
        for (const auto& f : schema.fields) {
          w.key(f.name);
          f.write(&scope, w);
        }
        w.end_object();
      },
      v);
}

namespace {
// The pointer only lets the compiler deduce Scopes. The fold over the comma operator runs left to
// right, so i matches the variant's index in each step.
template <typename... Scopes>
void describe_alternatives(ValueTypeText& out, const std::variant<Scopes...>*) {
  size_t i = 0;
  (
      [&] {
        const RecordSchema& schema = schema_of<Scopes>();
        out.text += fmt::format("{}({{ kind: \"{}\" }} & {})", i ? " | " : "", app::models::grant_scope_kinds()[i],
                                schema.name);
        // Keeps the address and not a copy, which relies on the schemas being statics.
        out.records.push_back(&schema);
        ++i;
      }(),
      ...);
}
}  // namespace

// An inline union, ({ kind: "bash" } & BashGrantScope) | ...: the generated contract names only
// "type"-tagged unions.
void ValueType<GrantScopeView>::describe(ValueTypeText& out) {
  describe_alternatives(out, static_cast<const GrantScopeView*>(nullptr));
}

}  // namespace lumadrift::records
