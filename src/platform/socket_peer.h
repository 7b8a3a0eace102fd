#pragma once
// Who is on the other end of a connected Unix-domain socket.

#include <sys/types.h>

#include <optional>

namespace quillet {

// The effective user id of the peer process; nothing when the system cannot
// tell.
std::optional<uid_t> socket_peer_uid(int fd);

}  // namespace quillet
