/*
 * Asks getpeereid for the peer's effective ids; the group id is unused.
 */
#include "platform/socket_peer.h"

#include <unistd.h>

namespace quillet {

std::optional<uid_t> socket_peer_uid(int fd) {
  uid_t uid;
  gid_t gid;
  if (::getpeereid(fd, &uid, &gid) != 0) return std::nullopt;
  return uid;
}

}  // namespace quillet
