/*
 * Builds client archives and answers edition version lookups on one HttpServer for install tests.
 * The constructor writes an endpoints file that points five keys at that server. Each serve() call
 * routes the edition's version JSON, writes a zip into dir_ and routes its download path to that
 * file. downloads() then counts requests under "/mac/".
 */
#include "support/lib/roblox_services.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "support/lib/zip_writer.h"

namespace quillet::testing {
namespace {

// The archive entries of the .app directory `app`, below `top`.
void add_tree(std::vector<ZipEntry>& entries, const Path& app, const std::string& top) {
  std::vector<Path> paths;
  // Paths are sorted so the archive lists entries in the same order on every run.
  for (auto it = std::filesystem::recursive_directory_iterator(app); it != std::filesystem::recursive_directory_iterator(); ++it)
    paths.push_back(it->path());
  std::sort(paths.begin(), paths.end());
  for (const Path& path : paths) {
    const std::string name = top + "/" + path.lexically_relative(app).string();
    struct stat st;
    // lstat, unlike stat, reports a symbolic link itself, so links are stored as links with their
    // target text. Any failure aborts.
    if (::lstat(path.c_str(), &st) != 0) std::abort();
    // The mode keeps the permission bits and adds the Unix type bits: 040000 for a directory,
    // 0100000 for a regular file.
    if (S_ISLNK(st.st_mode)) entries.push_back(ZipEntry::link(name, std::filesystem::read_symlink(path).string()));
    else if (S_ISDIR(st.st_mode)) entries.push_back(ZipEntry::dir(name + "/", 040000 | (st.st_mode & 07777)));
    else entries.push_back(ZipEntry::file(name, read_text(path), 0100000 | (st.st_mode & 07777)));
  }
}

}  // namespace

RobloxServices::RobloxServices(const Path& dir)
    : dir_(dir),
      endpoints_(dir, server, {"clientsettings", "clientsettings_direct", "setup", "setup_alt1", "setup_alt2"}) {}

void RobloxServices::serve(Edition edition, const std::string& version, const std::string& upload,
                           const std::optional<Path>& app) {
  const bool studio = edition == Edition::Studio;
  const std::string client_type = studio ? "MacStudio" : "MacPlayer";
  const std::string archive = studio ? "RobloxStudioApp.zip" : "RobloxPlayer.zip";
  const std::string top = studio ? "RobloxStudio.app" : "RobloxPlayer.app";
  const std::string executable = studio ? "RobloxStudio" : "RobloxPlayer";

  server.route("/v2/client-version/" + client_type,
               HttpReply::json(fmt::format(R"({{"version": "{}", "clientVersionUpload": "{}"}})", version, upload)));
  std::vector<ZipEntry> entries;
  if (app) add_tree(entries, *app, top);
  else entries.push_back(ZipEntry::file(top + "/Contents/MacOS/" + executable, upload, 0100755));
  const Path zip = dir_ / (upload + "-" + archive);
  write_zip(zip, entries);
  HttpReply reply;
  reply.file = zip;
  // Setting file instead of body streams the zip from disk, with its size as Content-Length.
  // Serving the same upload again rewrites the zip and replaces the route.
  server.route("/mac/" + upload + "-" + archive, reply);
}

size_t RobloxServices::downloads() const {
  size_t n = 0;
  // rfind with position 0 only checks whether the path starts with "/mac/".
  for (const auto& request : server.requests()) n += request.path.rfind("/mac/", 0) == 0;
  return n;
}

}  // namespace quillet::testing
