/*
 * Decides whether an installed player app may be launched. verify_bundle first checks the
 * signature, the seal and the nested code under Contents. The signing identifier must then equal
 * the player's exactly. Last, the optional FastFlags file inside the bundle must be a plain file,
 * and every top-level JSON member name in it must be a known preset. The first failure is
 * returned, and modified_install_message turns it into the sentence a launch shows.
 */
#include "integrity/verify.h"

#include <sys/stat.h>

#include <cerrno>
#include <set>

#include "base/json_reader.h"
#include "integrity/bundle.h"
#include "base/fast_flags.h"

namespace quillet {
namespace {

constexpr std::string_view kPlayerIdentifier = "com.roblox.RobloxPlayer";

// The member names of a text that holds one JSON object and nothing else.
Result<std::set<std::string>> flag_names(std::string_view text) {
  JsonReader reader(text);
  std::set<std::string> names;
  auto kind = reader.peek();
  // Peeking before begin_object rejects arrays, numbers and empty text at once, so "[]", "1" and
  // "" all fail here.
  if (!kind || *kind != JsonReader::Kind::Object) return fail("not an object");
  if (auto s = reader.begin_object(); !s) return s.error();
  for (;;) {
    std::string name;
    auto more = reader.next_member(name);
    if (!more) return more.error();
    // Values are skipped unread, so only the top-level names are checked; a name given twice is
    // kept once by the set.
    if (!*more) break;
    if (auto s = reader.skip_value(); !s) return s.error();
    names.insert(std::move(name));
  }
  // finish rejects anything left after the closing brace, so "{}x" or "{} {}" is refused.
  if (auto s = reader.finish(); !s) return s.error();
  return names;
}

// The FastFlags file is the one file the launcher writes into the bundle; it
// may set nothing but the flags the launcher knows.
Status check_fast_flags_file(const Path& contents) {
  const Path path = contents / FAST_FLAGS_PATH;
  struct stat info;
  // lstat does not follow a link, so a symlink is judged as itself and refused by S_ISREG. A
  // missing file is accepted.
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return {};
    return system_error(errno);
  }
  if (!S_ISREG(info.st_mode)) return fail("ClientAppSettings.json is not a plain file");
  auto text = MappedFile::open(path);
  if (!text) return text.error();
  auto names = flag_names(text->bytes());
  if (!names) return fail("ClientAppSettings.json is not a flag list");
  for (const std::string& name : *names)
    if (!find_flag_preset(name)) return fail("ClientAppSettings.json sets {}, which is not allowlisted", name);
  return {};
}

}  // namespace

Status verify_app(const Path& app) {
  const Path contents = app / "Contents";
  auto code = verify_bundle(contents, 0);
  if (!code) return code.error();
  // The comparison is exact, so an identifier that only begins with the player's, such as
  // "com.roblox.RobloxPlayerX", fails.
  if (code->identifier != kPlayerIdentifier) return fail("the app is {}, not Roblox", code->identifier);
  return check_fast_flags_file(contents);
}

std::string modified_install_message(std::string_view error) {
  return fmt::format(
      "Quillet only runs Roblox exactly as Roblox signed it, and this install was modified: {}. "
      "Run `quillet repair` to download a clean copy.",
      error);
}

}  // namespace quillet
