/*
 * Binds the members of the two figure inputs to their wire names, so the page's camelCase keys
 * such as "isDark" reach members such as is_dark. The unnamed pointer parameter is never read: its
 * type alone picks the overload. Both tables are function-local statics, built once on first call
 * and returned by reference afterwards.
 */
#include "app/src/commands/figure_input.h"

namespace lumadrift::app::commands {

using models::field;
using models::FieldDef;
using models::kDefault;
using models::RecordSchema;

const RecordSchema& record_schema(const SvgPaletteInput*) {
  using P = SvgPaletteInput;
  static const FieldDef fields[] = {
      field<&P::fg>("fg"),           field<&P::muted>("muted"),   field<&P::border>("border"),
      field<&P::surface>("surface"), field<&P::accent>("accent"), field<&P::success>("success"),
      field<&P::warning>("warning"), field<&P::error>("error"),   field<&P::series>("series", kDefault),
      field<&P::is_dark>("isDark"),
  };
  static const RecordSchema schema{"SvgPaletteInput", fields};
  return schema;
}

const RecordSchema& record_schema(const SvgPrepareOptionsInput*) {
  using O = SvgPrepareOptionsInput;
  // Both options carry kDefault, unlike the palette, where only series does.
  static const FieldDef fields[] = {
      field<&O::streaming>("streaming", kDefault),
      field<&O::strip_animation>("stripAnimation", kDefault),
  };
  static const RecordSchema schema{"SvgPrepareOptionsInput", fields};
  return schema;
}

}  // namespace lumadrift::app::commands
