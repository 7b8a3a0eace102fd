/*
 * Tests the activity builder: fit_discord_text's cut and padding by characters, os_release_name's
 * choice among candidate files, and the JSON that build_activity makes for shown, hidden and
 * overridden games. Expected objects are compared as JSON values, so member order matters only in
 * the one dump check.
 */
#include "session/activity.h"

#include <sys/stat.h>

#include "net/endpoints.h"
#include "support/test_env.h"

namespace quillet {
namespace {

using testing::TempDir;
using testing::write_text;

// The cases cover padding of empty and one-character text, multi-byte characters counted as one,
// and a cut that lands right after a multi-byte character.
TEST(FitDiscordText, CutsTo128CharactersAndPadsTo2) {
  const std::string e_acute = "\xC3\xA9", snowman = "\xE2\x98\x83", emoji = "\xF0\x9F\x8E\xAE";
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", "  "},
      {"X", "X "},
      {"XY", "XY"},
      {e_acute, e_acute + " "},
      {repeat("a", 200), repeat("a", 128)},
      {repeat(snowman, 128), repeat(snowman, 128)},  // 384 bytes, 128 characters: whole
      {repeat(emoji, 129), repeat(emoji, 128)},
      {repeat("a", 127) + e_acute + "b", repeat("a", 127) + e_acute},
  };
  // `<< c.in` prints the failing input beside the mismatch.
  for (const Case& c : cases) EXPECT_EQ(fit_discord_text(c.in), c.out) << c.in;
}

TEST(OsReleaseName, TakesTheFirstFileThatNamesASystem) {
  TempDir dir;
  auto file = [&](const std::string& name, const std::string& text) {
    write_text(dir / name, text);
    return dir / name;
  };
  // Each file exercises one rule: CRLF endings and quotes, a value empty after stripping, a value
  // trimmed and unquoted with a later NAME ignored, no NAME at all, and invalid UTF-8.
  const Path quoted = file("quoted", "ID=freebsd\r\nNAME=\"FreeBSD\"\r\nVERSION=14\n");
  const Path apostrophes = file("apostrophes", "NAME=''\n");
  const Path mixed = file("mixed", "PRETTY_NAME=x\nNAME= '\"Debian GNU/Linux\"' \nNAME=second\n");
  const Path none = file("none", "ID=x\n");
  const Path not_utf8 = file("not-utf8", "NAME=Bad\xFF\n");
  const Path missing = dir / "missing";
  const Path fifo = dir / "fifo";  // not waited on
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The second case shows that an empty NAME in one file does not stop the search across files;
  // the fourth, that it gives the fallback when no later file names a system.
  struct Case {
    std::vector<Path> files;
    std::string name;
  } cases[] = {
      {{quoted, mixed}, "FreeBSD"},
      {{apostrophes, mixed}, "Debian GNU/Linux"},
      {{missing, fifo, none, not_utf8, mixed}, "Debian GNU/Linux"},
      {{missing, none, apostrophes}, "FreeBSD"},
      {{}, "FreeBSD"},
  };
  // Every case runs against the same files, so the order of paths alone decides the result.
  for (const Case& c : cases) EXPECT_EQ(os_release_name(c.files), c.name);
}

constexpr const char* kIcon = "https://tr.rbxcdn.com/icon/512/512/Image/Png";

// Fields in declaration order: name, creator, icon, place id, universe id, and join time in
// seconds.
JoinedGame named_game() {
  return {"Natural Disaster Survival", "Stickmasterluke", kIcon, 189707, 65241, 1700000000};
}

// value() requires the www endpoint to be known; the URL matches the one build_activity formats.
std::string game_page() { return endpoint("roblox_www").value() + "/games/189707"; }

TEST(BuildActivity, AShownGameWithDefaults) {
  Discord settings;  // show_game, buttons on; small image "quillet"
  // Default settings yield every field: large image and text from the game, the small image
  // without the system's name, and both buttons.
  nlohmann::json expected = {
      {"assets",
       {{"large_image", kIcon},
        {"large_text", "Natural Disaster Survival"},
        {"small_image", "quillet"},
        {"small_text", "Quillet"}}},
      {"buttons",
       {{{"label", "See game page"}, {"url", game_page()}}, {{"label", "Quillet"}, {"url", kProjectPage}}}},
      {"details", "Natural Disaster Survival"},
      {"state", "by Stickmasterluke"},
      {"status_display_type", 2},
      {"timestamps", {{"start", 1700000000}}},
      {"type", 0},
  };
  EXPECT_EQ(build_activity(settings, named_game(), {}), expected);
  // Members leave in byte order of their keys.
  EXPECT_EQ(build_activity(settings, named_game(), {}).dump().substr(0, 11), R"({"assets":{)");
}

// Either reason for hiding gives the same generic activity; small_image is emptied so assets stays
// an empty object, and status_display_type is absent.
TEST(BuildActivity, AGameThatIsNotShownGivesTheGenericActivity) {
  struct Case {
    const char* what;
    bool show_game;
    std::string name;
  } cases[] = {{"show_game off", false, "Natural Disaster Survival"}, {"name not looked up", true, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Discord settings;
    settings.show_game = c.show_game;
    settings.small_image = "";
    JoinedGame game = named_game();
    game.name = c.name;
    nlohmann::json expected = {
        {"assets", nlohmann::json::object()},
        {"buttons", {{{"label", "Quillet"}, {"url", kProjectPage}}}},
        {"details", "In a game"},
        {"timestamps", {{"start", 1700000000}}},
        {"type", 0},
    };
    EXPECT_EQ(build_activity(settings, game, {}), expected);
  }
}

// With buttons off no buttons key appears at all; an empty override text is padded to two blanks
// and the one-letter state gains one.
TEST(BuildActivity, OverridesWinAndTheirTextsAreFitted) {
  Discord settings;
  settings.buttons = false;
  PresenceOverride overrides;
  overrides.details = "Round 3";
  overrides.state = "X";
  overrides.time_start = 1700000100;
  overrides.time_end = 1700000400;
  overrides.large = OverrideImage{"https://tr.rbxcdn.com/asset/large", ""};
  overrides.small = OverrideImage{"", "Roblox"};
  nlohmann::json expected = {
      {"assets",
       {{"large_image", "https://tr.rbxcdn.com/asset/large"},
        {"large_text", "  "},
        {"small_image", ""},
        {"small_text", "Roblox"}}},
      {"details", "Round 3"},
      {"state", "X "},
      {"status_display_type", 2},
      {"timestamps", {{"start", 1700000100}, {"end", 1700000400}}},
      {"type", 0},
  };
  EXPECT_EQ(build_activity(settings, named_game(), overrides), expected);
}

// Compares against os_name() itself, so the test holds whatever system runs it.
TEST(BuildActivity, TheSmallImageCanNameTheSystem) {
  Discord settings;
  settings.show_os = true;
  settings.small_image = "https://example.invalid/logo.png";
  nlohmann::json activity = build_activity(settings, named_game(), {});
  EXPECT_EQ(activity["assets"]["small_image"], "https://example.invalid/logo.png");
  EXPECT_EQ(activity["assets"]["small_text"], "Quillet on " + os_name());
}

}  // namespace
}  // namespace quillet
