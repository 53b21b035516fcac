/*
 * Writes one setting into the fixture's database through the store's own function.
 */
#include "app/src/turn/testing/turn_fixture.h"

#include "app/src/db/settings.h"

namespace lumadrift::app::testing {

void TurnFixture::setting(const std::string& key, const std::string& value) { db::set_setting(db, key, value); }

}  // namespace lumadrift::app::testing
