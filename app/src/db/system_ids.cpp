#include "app/src/db/system_ids.h"

#include "platform/base/uuid.h"

namespace lumadrift::app {

namespace {
constexpr UuidBytes kNamespace{0x6f, 0x96, 0x19, 0xff, 0x8b, 0x86, 0xd0, 0x11,
                               0xb4, 0x2d, 0x00, 0xc0, 0x4f, 0xc9, 0x64, 0xff};
}  // namespace

std::string system_uuid(std::string_view name) { return uuid_v5(kNamespace, name); }

}  // namespace lumadrift::app
