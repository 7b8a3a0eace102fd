/*
 * Reads the peer's credentials with SO_PEERCRED; an answer whose size is not that of struct ucred
 * counts as unknown.
 */
#include "platform/socket_peer.h"

#include <sys/socket.h>

namespace quillet {

std::optional<uid_t> socket_peer_uid(int fd) {
  struct ucred cred {};
  socklen_t size = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || size != sizeof cred)
    return std::nullopt;
  return cred.uid;
}

}  // namespace quillet
