#pragma once
// Roblox's client-settings service and setup CDN on one loopback server, for
// tests that install a client: serve() makes a build the current one and
// serves its archive.
//
//   testing::RobloxServices roblox(home.home());
//   roblox.serve(Edition::Player, "0.650", "version-b");            // a tiny app
//   roblox.serve(Edition::Player, "0.651", "version-c", signed_app); // a whole .app directory

#include <optional>
#include <string>

#include "base/edition.h"
#include "base/file_io.h"
#include "support/lib/http_server.h"

namespace quillet::testing {

class RobloxServices {
 public:
  // Points QUILLET_ENDPOINTS (a file written in `dir`) at the server.
  explicit RobloxServices(const Path& dir);

  // Answers the edition's version lookup with `version` and `upload` and
  // serves the archive: the files of `app` (a .app directory, links kept)
  // when given, else an app holding only its executable.
  void serve(Edition edition, const std::string& version, const std::string& upload,
             const std::optional<Path>& app = std::nullopt);

  // Archive downloads so far.
  size_t downloads() const;

  HttpServer server;

 private:
  Path dir_;
  ScopedEndpoints endpoints_;
};

}  // namespace quillet::testing
