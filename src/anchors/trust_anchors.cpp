// The trust anchors of one build of the programs, compiled from the build
// settings (cmake/anchors.cmake): QUILLET_ANCHOR_ROOT names the embedded root
// certificate, QUILLET_ANCHOR_TEAM is the team identifier.
#include <cstddef>

#include "integrity/anchors.h"

#define QUILLET_JOIN2(a, b) a##b
#define QUILLET_JOIN(a, b) QUILLET_JOIN2(a, b)

extern const unsigned char QUILLET_ANCHOR_ROOT[];
extern const std::size_t QUILLET_JOIN(QUILLET_ANCHOR_ROOT, _size);

namespace quillet {

const std::string_view APPLE_ROOT_CERTIFICATE{reinterpret_cast<const char*>(QUILLET_ANCHOR_ROOT),
                                              QUILLET_JOIN(QUILLET_ANCHOR_ROOT, _size)};
const std::string_view PINNED_TEAM_ID = QUILLET_ANCHOR_TEAM;

}  // namespace quillet
