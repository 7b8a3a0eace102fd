#include "base/config.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "base/paths.h"
#include "support/test_env.h"

namespace quillet {
namespace {

using testing::ScopedEdition;
using testing::ScopedHome;

const char* kPlayerDefaults = R"({
  "wexmoor": "",
  "frame_cap": 9999,
  "quality": 0,
  "vsync": false,
  "presentation": "mailbox",
  "gamemode": true,
  "mangohud": false,
  "nvidia_only": true,
  "control_edit_keys": true,
  "pause_wallpaper": true,
  "auto_update": true,
  "discord": {
    "enabled": true,
    "app_id": "",
    "show_game": true,
    "buttons": true,
    "game_status": true,
    "small_image": "quillet",
    "show_os": false
  },
  "flags": {},
  "profiles": [],
  "extra_env": {},
  "region_badge": false,
  "region_position": "top",
  "setup_done": false
})";

// The names in `dir`, sorted: after a save, nothing but what was there.
std::vector<std::string> names_in(const Path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

const std::vector<std::string> kJustTheFile = {"config.json"};

TEST(Config, SavedPlayerDefaultsMatchTheDocumentedFileByteForByte) {
  ScopedHome home;
  ASSERT_OK(save_config(default_config()));
  EXPECT_EQ(testing::read_text(config_path()), kPlayerDefaults);
  EXPECT_EQ(names_in(config_dir()), kJustTheFile);
}

TEST(Config, RoundTripKeepsEveryFieldAndSortsMaps) {
  Config c = default_config();
  c.wexmoor = "/opt/wexmoor \"x\"\\\x01\t";
  c.frame_cap = 4294967295u;
  c.quality = 255;
  c.flags["b"] = 1;
  c.flags["a"] = nlohmann::json::parse(R"({"z": [1, 2.5, null], "y": "ü"})");
  c.profiles.push_back({18446744073709551615ull, "Game", 3, 60, {{"FFlagX", true}}});
  c.extra_env["MANGOHUD"] = "1";
  c.launch_args = {"--one"};
  std::string text = serialize_config(c);
  EXPECT_LT(text.find("\"a\""), text.find("\"b\""));
  EXPECT_NE(text.find(R"("/opt/wexmoor \"x\"\\\u0001\t")"), std::string::npos) << text;
  EXPECT_LT(text.find("\"extra_env\""), text.find("\"launch_args\""));
  EXPECT_LT(text.find("\"launch_args\""), text.find("\"region_badge\""));
  auto back = parse_config(text);
  ASSERT_OK(back);
  EXPECT_EQ(*back, c);
}

// Every kind of member a record holds, written exactly as the file has always
// had it: maps in ascending byte order (nested objects too), empty objects
// and arrays on one line, strings escaped as JSON writes them.
TEST(Config, AFullRecordIsSavedByteForByte) {
  Config c = default_config();
  c.wexmoor = "/opt/w \"x\"\\\x01";
  c.flags["b"] = 1;
  c.flags["B"] = -2;
  c.flags["\xc3\xa9"] = "\xc3\xbc\n";
  c.flags["a"] = nlohmann::json::parse(R"({"z": [1, 2.5, null, {}, []], "y": "", "A": {"k": false}})");
  c.flags["f"] = 1e300;
  c.profiles.push_back({7, "Game", 3, 60, {{"FFlagX", true}, {"DFInt", 0.5}}});
  c.profiles.push_back({8, "Empty", 0, 0, {}});
  c.extra_env = {{"Z", ""}, {"A", "1 2"}};
  c.launch_args = {"--one", ""};
  EXPECT_EQ(serialize_config(c), R"({
  "wexmoor": "/opt/w \"x\"\\\u0001",
  "frame_cap": 9999,
  "quality": 0,
  "vsync": false,
  "presentation": "mailbox",
  "gamemode": true,
  "mangohud": false,
  "nvidia_only": true,
  "control_edit_keys": true,
  "pause_wallpaper": true,
  "auto_update": true,
  "discord": {
    "enabled": true,
    "app_id": "",
    "show_game": true,
    "buttons": true,
    "game_status": true,
    "small_image": "quillet",
    "show_os": false
  },
  "flags": {
    "B": -2,
    "a": {
      "A": {
        "k": false
      },
      "y": "",
      "z": [
        1,
        2.5,
        null,
        {},
        []
      ]
    },
    "b": 1,
    "f": 1e300,
    "é": "ü\n"
  },
  "profiles": [
    {
      "place_id": 7,
      "name": "Game",
      "quality": 3,
      "frame_cap": 60,
      "flags": {
        "DFInt": 0.5,
        "FFlagX": true
      }
    },
    {
      "place_id": 8,
      "name": "Empty",
      "quality": 0,
      "frame_cap": 0,
      "flags": {}
    }
  ],
  "extra_env": {
    "A": "1 2",
    "Z": ""
  },
  "launch_args": [
    "--one",
    ""
  ],
  "region_badge": false,
  "region_position": "top",
  "setup_done": false
})");
}

TEST(Config, FlagNumbersWithAFractionAreSavedInTheirShortestForm) {
  struct Case {
    const char* text;   // as read
    const char* saved;  // as written back
  };
  const Case cases[] = {
      {"1e300", "1e300"},
      {"2.5e-7", "2.5e-7"},
      {"1E+300", "1e300"},
      {"-2.5e-07", "-2.5e-7"},
      {"1e15", "1e15"},
      {"999999999999999.9", "999999999999999.9"},
      {"1e14", "100000000000000.0"},
      {"60.5", "60.5"},
      {"1.0", "1.0"},
      {"0.0001", "0.0001"},
      {"0.00012", "0.00012"},
      {"9.5e-5", "9.5e-5"},
      {"0.0", "0.0"},
      {"-0.0", "-0.0"},
      {"1.7976931348623157e308", "1.7976931348623157e308"},
      {"5e-324", "5e-324"},
      {"-0", "0"},
      {"7", "7"},
  };
  for (const Case& c : cases) {
    auto config = parse_config(std::string(R"({"flags": {"F": [)") + c.text + "]}}");
    ASSERT_OK(config);
    std::string text = serialize_config(*config);
    EXPECT_NE(text.find(std::string("\n      ") + c.saved + "\n    ]"), std::string::npos)
        << c.text << " gave\n" << text;
    auto back = parse_config(text);
    ASSERT_OK(back);
    EXPECT_EQ(*back, *config) << c.text;
  }
}

TEST(Config, EmptyLaunchArgsAreNotWritten) {
  EXPECT_EQ(serialize_config(default_config()).find("launch_args"), std::string::npos);
}

TEST(Config, EmptyObjectGivesEachEditionsDefaults) {
  for (Edition e : {Edition::Player, Edition::Studio}) {
    ScopedEdition edition(e);
    auto c = parse_config("{}");
    ASSERT_OK(c);
    EXPECT_EQ(*c, default_config());
  }
  ScopedEdition studio(Edition::Studio);
  EXPECT_FALSE(default_config().discord.enabled);
  EXPECT_EQ(default_config().frame_cap, 0u);
  auto c = parse_config(R"({"discord": {}})");
  ASSERT_OK(c);
  Config expected = default_config();
  expected.discord.enabled = true;
  EXPECT_EQ(*c, expected);
}

TEST(Config, ArrayFormFillsFieldsInOrder) {
  auto c = parse_config(R"(["/w", 30, 2, true])");
  ASSERT_OK(c);
  EXPECT_EQ(c->wexmoor, "/w");
  EXPECT_EQ(c->frame_cap, 30u);
  EXPECT_EQ(c->quality, 2);
  EXPECT_TRUE(c->vsync);
  EXPECT_EQ(c->presentation, "mailbox");
  auto d = parse_config(R"({"discord": [false, "id"], "profiles": [[7, "n"]]})");
  ASSERT_OK(d);
  EXPECT_FALSE(d->discord.enabled);
  EXPECT_EQ(d->discord.app_id, "id");
  EXPECT_TRUE(d->discord.show_game);
  ASSERT_EQ(d->profiles.size(), 1u);
  EXPECT_EQ(d->profiles[0].place_id, 7u);
}

TEST(Config, UnknownKeysAreSkippedAndRepeatedMapKeysKeepTheLast) {
  auto c = parse_config(R"({"theme": {"deep": [1, {"x": null}]}, "flags": {"F": 1, "F": 2},
                            "extra_env": {"A": "1", "A": "2"}})");
  ASSERT_OK(c);
  EXPECT_EQ(c->flags.at("F"), 2);
  EXPECT_EQ(c->extra_env.at("A"), "2");
  EXPECT_EQ(serialize_config(*c).find("theme"), std::string::npos);
}

TEST(Config, ErrorsNameTheProblemAndThePosition) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"vsync": true, "vsync": false})", "duplicate field `vsync` at line 1 column 24"},
      {R"({"vsync": true,})", "trailing comma at line 1 column 16"},
      {R"({} x)", "trailing characters at line 1 column 4"},
      {R"({"quality": 300})", "invalid value: integer `300`, expected u8 at line 1 column 15"},
      {R"({"frame_cap": -1})", "invalid value: integer `-1`, expected u32 at line 1 column 16"},
      {R"({"frame_cap": 60.5})", "invalid type: floating point `60.5`, expected u32 at line 1 column 18"},
      {R"({"frame_cap": 1e300})", "invalid type: floating point `1e300`, expected u32 at line 1 column 19"},
      {R"({"vsync": "yes"})", "invalid type: string \"yes\", expected a boolean at line 1 column 15"},
      {R"(5)", "invalid type: integer `5`, expected struct Config at line 1 column 1"},
      {R"({"discord": 1})", "invalid type: integer `1`, expected struct Discord at line 1 column 13"},
      {R"({"extra_env": {"A": 1}})", "invalid type: integer `1`, expected a string at line 1 column 21"},
      {R"(["", 1, 2, true, "", true, true, true, true, true, true, {}, {}, [], {}, [], true, "top", true, 1])",
       "trailing characters at line 1 column 96"},
      {"{\n  \"vsync\": tru", "EOF while parsing a value at line 2 column 14"},
  };
  for (const Case& c : cases) {
    auto r = parse_config(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
  }
}

// A wrong-typed text is quoted in part only: its first 200 characters (here
// of two bytes each) and an ellipsis.
TEST(Config, ALongWrongTypedTextIsQuotedInPart) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "\u00e9";
  auto r = parse_config(R"({"vsync": ")" + text + R"("})");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "invalid type: string \"" + text.substr(0, 400) +
                                   "\u2026\", expected a boolean at line 1 column 40012");
}

TEST(Config, LimitsAndRangesAreExact) {
  auto max = parse_config(R"({"quality": 255, "frame_cap": 4294967295})");
  ASSERT_OK(max);
  EXPECT_EQ(max->quality, 255);
  EXPECT_EQ(max->frame_cap, 4294967295u);

  // -0 is the whole number 0 (the player's frame cap defaults to 9999).
  auto zero = parse_config(R"({"frame_cap": -0, "profiles": [{"place_id": -0, "quality": -0}]})");
  ASSERT_OK(zero);
  EXPECT_EQ(zero->frame_cap, 0u);
  ASSERT_EQ(zero->profiles.size(), 1u);
  EXPECT_EQ(zero->profiles[0].place_id, 0u);
  EXPECT_EQ(zero->profiles[0].quality, 0);

  // The top object is the first level and flags' object the second; arrays
  // nested in a flag value make up the rest.
  auto nested = [](int levels) {
    return R"({"flags": {"F": )" + std::string(levels - 2, '[') + std::string(levels - 2, ']') + "}}";
  };
  EXPECT_OK(parse_config(nested(127)));
  auto deep = parse_config(nested(128));
  ASSERT_FALSE(deep.ok());
  EXPECT_NE(deep.error().message.find("recursion limit exceeded"), std::string::npos);
}

TEST(Config, LoadFallsBackToDefaultsAndStrictReloadExplains) {
  ScopedHome home;
  EXPECT_EQ(load_config(), default_config());
  auto missing = reload_settings_strict();
  ASSERT_OK(missing);
  EXPECT_EQ(*missing, default_config());

  testing::write_text(config_path(), R"({"vsync": true, "vsync": true})");
  EXPECT_EQ(load_config(), default_config());
  testing::write_text(config_path(), "");
  EXPECT_EQ(load_config(), default_config());
  auto empty = reload_settings_strict();
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message,
            display(config_path()) + " is not valid JSON: EOF while parsing a value at line 1 column 0");

  std::filesystem::remove(config_path());
  std::filesystem::create_directories(config_path());
  EXPECT_EQ(load_config(), default_config());
  auto dir = reload_settings_strict();
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error().message, display(config_path()) + ": Is a directory");
}

TEST(Config, AnythingButASmallRegularFileIsUnreadable) {
  ScopedHome home;
  const Path path = config_path();
  std::filesystem::create_directories(path.parent_path());
  // Valid settings that do not fit the cap (trailing blanks are allowed).
  const std::string oversized = R"({"vsync": true})" + std::string(kSmallFileLimit, ' ');
  struct Case {
    std::function<void()> plant;
    const char* error;
  };
  const Case cases[] = {
      {[&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "No such device"},  // no writer
      {[&] { std::filesystem::create_symlink("/dev/zero", path); }, "No such device"},
      {[&] { testing::write_text(path, oversized); }, "File too large"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(path);
    c.plant();
    EXPECT_EQ(load_config(), default_config()) << c.error;
    auto strict = reload_settings_strict();
    ASSERT_FALSE(strict.ok()) << c.error;
    EXPECT_EQ(strict.error().message, display(path) + ": " + c.error);
  }
}

// A save that fails says which file, leaves it as it was and leaves no
// temporary file; one that works keeps the file's permission bits.
TEST(Config, ASaveKeepsTheFilesModeAndAFailedOneTheFile) {
  ScopedHome home;
  Config c = default_config();
  c.vsync = true;
  ASSERT_OK(save_config(c));
  ASSERT_EQ(::chmod(config_path().c_str(), 0444), 0);
  c.mangohud = true;
  ASSERT_OK(save_config(c));
  EXPECT_EQ(std::filesystem::status(config_path()).permissions(), std::filesystem::perms(0444));
  const std::string saved = testing::read_text(config_path());

  testing::ReadOnlyDir read_only(config_dir());
  if (read_only.writable()) GTEST_SKIP() << "this system lets the test write into a read-only directory";
  c.vsync = false;
  auto failed = save_config(c);
  ASSERT_FALSE(failed.ok());
  const std::string start = "could not write " + display(config_path()) + ": ";
  EXPECT_EQ(failed.error().message.substr(0, start.size()), start);
  EXPECT_EQ(testing::read_text(config_path()), saved);
  EXPECT_EQ(names_in(config_dir()), kJustTheFile);
}

// Saves from several processes at once each land whole: none fails, the
// file holds one of them, and no temporary file is left.
TEST(Config, SavesFromSeveralProcessesAtOnceAllLand) {
  ScopedHome home;
  ASSERT_OK(save_config(default_config()));
  constexpr int kProcesses = 4, kSaves = 60;
  int start[2];
  ASSERT_EQ(::pipe(start), 0);
  std::vector<pid_t> children;
  for (int n = 0; n < kProcesses; ++n) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // All start together, when the test closes its end of the pipe.
      ::close(start[1]);
      char byte;
      while (::read(start[0], &byte, 1) < 0 && errno == EINTR) {
      }
      Config mine = default_config();
      for (int i = 0; i < kSaves; ++i) {
        mine.frame_cap = static_cast<uint32_t>(n * 1000 + i);
        if (auto saved = save_config(mine); !saved) {
          testing::write_text(home / ("failed-" + std::to_string(n)), saved.error().message);
          ::_exit(1);
        }
      }
      ::_exit(0);
    }
    children.push_back(pid);
  }
  ::close(start[0]);
  ::close(start[1]);
  for (size_t n = 0; n < children.size(); ++n) {
    int status = 0;
    ASSERT_EQ(::waitpid(children[n], &status, 0), children[n]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << testing::read_text(home / ("failed-" + std::to_string(n)));
  }
  auto loaded = reload_settings_strict();
  ASSERT_OK(loaded);
  EXPECT_EQ(loaded->frame_cap % 1000, static_cast<uint32_t>(kSaves - 1));
  EXPECT_EQ(names_in(config_dir()), kJustTheFile);
}

// What a save writes, the next start reads. A flag's value nested as deep
// as the reader goes, and a file of exactly the size it takes, are saved and
// read back; one level or one byte more is refused, naming the file, and the
// file stays as it was.
TEST(Config, ASaveWritesOnlyWhatTheNextStartReads) {
  ScopedHome home;
  ASSERT_OK(save_config(default_config()));
  const std::string before = testing::read_text(config_path());
  const std::string path = display(config_path());
  // `levels` levels of arrays, or of objects.
  auto nested = [](int levels, bool objects) {
    nlohmann::json value = objects ? nlohmann::json::object() : nlohmann::json::array();
    for (int i = 1; i < levels; ++i) {
      nlohmann::json outer = objects ? nlohmann::json::object() : nlohmann::json::array();
      if (objects) outer["k"] = std::move(value);
      else outer.push_back(std::move(value));
      value = std::move(outer);
    }
    return value;
  };
  auto in_flags = [](nlohmann::json value) {
    Config c = default_config();
    c.flags["FDeep"] = std::move(value);
    return c;
  };
  auto in_profile = [](nlohmann::json value) {
    Config c = default_config();
    c.profiles.push_back({1818, "Obby", 0, 0, {{"FDeep", std::move(value)}}});
    return c;
  };
  const std::string deeper = " deeper than the 127 levels Quillet reads";
  struct Case {
    const char* name;
    Config fits, too_deep;
    std::string refusal;
  };
  const Case cases[] = {
      {"arrays in flags", in_flags(nested(125, false)), in_flags(nested(126, false)),
       path + " would nest the value of FDeep" + deeper},
      {"objects in flags", in_flags(nested(125, true)), in_flags(nested(126, true)),
       path + " would nest the value of FDeep" + deeper},
      {"arrays in a profile's flags", in_profile(nested(123, false)), in_profile(nested(124, false)),
       path + " would nest the value of FDeep in the profile Obby" + deeper},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_OK(save_config(c.fits));
    auto back = reload_settings_strict();
    ASSERT_OK(back);
    EXPECT_TRUE(*back == c.fits);
    ASSERT_OK(save_config(default_config()));
    auto refused = save_config(c.too_deep);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, c.refusal);
    EXPECT_EQ(testing::read_text(config_path()), before);
    // The reader would indeed have refused it.
    auto unread = parse_config(serialize_config(c.too_deep));
    ASSERT_FALSE(unread.ok());
    EXPECT_NE(unread.error().message.find("recursion limit exceeded"), std::string::npos);
  }

  // A text of exactly the reader's limit, then one byte more.
  Config largest = in_flags("");
  const size_t room = kSmallFileLimit - serialize_config(largest).size();
  largest.flags["FDeep"] = std::string(room, 'x');
  ASSERT_EQ(serialize_config(largest).size(), kSmallFileLimit);
  ASSERT_OK(save_config(largest));
  auto back = reload_settings_strict();
  ASSERT_OK(back);
  EXPECT_TRUE(*back == largest);
  ASSERT_OK(save_config(default_config()));
  largest.flags["FDeep"] = std::string(room + 1, 'x');
  auto refused = save_config(largest);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, path + " would be 16.1 MB, more than the 16 MB Quillet reads");
  EXPECT_EQ(testing::read_text(config_path()), before);
}

// A file that exists but cannot be used still holds the user's settings:
// the lenient read gives the defaults and says why, and no save writes over
// it. A missing file is made.
TEST(Config, NoSaveWritesOverAFileThatCannotBeRead) {
  ScopedHome home;
  const Path path = config_path();
  Config changed = default_config();
  changed.vsync = !changed.vsync;
  {
    const LoadedConfig missing = read_config();
    EXPECT_EQ(missing.config, default_config());
    EXPECT_FALSE(missing.unreadable);
    ASSERT_OK(save_config(changed));
    EXPECT_EQ(load_config(), changed);
    EXPECT_FALSE(read_config().unreadable);
  }
  struct Case {
    const char* name;
    std::function<void()> plant;
  };
  // The stamp a caller's record came with, when the case gives one.
  std::optional<ConfigStamp> stamp;
  const std::string wrong_type = R"({"vsync": "yes", "flags": {"FFlagMine": true}, "wexmoor": "/opt/wx"})";
  const Case cases[] = {
      {"a wrong-typed value", [&] { testing::write_text(path, wrong_type); }},
      {"half a file", [&] { testing::write_text(path, "{\"frame_cap\": 60,"); }},
      {"a directory", [&] { std::filesystem::create_directories(path / "inside"); }},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
      // At once, in place, as many bytes: a file whose record the caller
      // has just saved is checked again all the same.
      {"a file just saved, changed in place",
       [&] {
         auto saved = save_config(changed);
         ASSERT_OK(saved);
         stamp = *saved;
         ASSERT_FALSE(read_config_if_changed(stamp));
         std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
         file.put('[');
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(path);
    stamp.reset();
    c.plant();
    const std::string before = std::filesystem::is_regular_file(path) ? testing::read_text(path) : "";
    const LoadedConfig loaded = read_config();
    EXPECT_EQ(loaded.config, default_config());
    ASSERT_TRUE(loaded.unreadable);
    EXPECT_EQ(loaded.unreadable->message, reload_settings_strict().error().message);
    if (stamp) {
      const std::optional<LoadedConfig> now = read_config_if_changed(stamp);
      ASSERT_TRUE(now && now->unreadable);
      EXPECT_EQ(now->unreadable->message, loaded.unreadable->message);
    }
    auto saved = save_config(changed);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().message, loaded.unreadable->message);
    if (!before.empty()) {
      EXPECT_EQ(testing::read_text(path), before);
    }
    EXPECT_EQ(names_in(config_dir()), kJustTheFile);
  }
  std::filesystem::remove(path);
  testing::write_text(path, wrong_type);
  EXPECT_EQ(save_config(changed).error().message,
            display(path) + " is not valid JSON: invalid type: string \"yes\", expected a boolean at line 1 column 15");
}

// A stamp goes with the record it came with: it holds while the file holds
// the same bytes, whoever wrote them, and no longer once they change. A
// change to that record reads the file again only to find whether it still
// holds them, and parses it only when it does not.
TEST(Config, AStampHoldsWhileTheFileHoldsItsBytes) {
  ScopedHome home;
  EXPECT_FALSE(read_config().stamp);  // no file: defaults, not the file's
  Config first = default_config();
  first.frame_cap = 60;
  auto saved = save_config(first);
  ASSERT_OK(saved);
  const LoadedConfig loaded = read_config();
  ASSERT_TRUE(loaded.stamp);
  EXPECT_EQ(*loaded.stamp, *saved);
  EXPECT_FALSE(read_config_if_changed(*saved));
  testing::write_text(config_path(), serialize_config(first));  // the same bytes, written anew
  EXPECT_FALSE(read_config_if_changed(*saved));

  Config second = first;
  second.vsync = !second.vsync;
  auto again = save_config(second);
  ASSERT_OK(again);
  EXPECT_FALSE(read_config_if_changed(*again));
  // Changed since the first stamp, or never known to be the file's: read.
  for (const std::optional<ConfigStamp>& stamp : {std::optional<ConfigStamp>(*saved), std::optional<ConfigStamp>()}) {
    const std::optional<LoadedConfig> now = read_config_if_changed(stamp);
    ASSERT_TRUE(now);
    EXPECT_EQ(now->config, second);
    EXPECT_EQ(now->stamp, *again);
    EXPECT_FALSE(now->unreadable);
  }
  std::filesystem::remove(config_path());
  const std::optional<LoadedConfig> gone = read_config_if_changed(*again);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->config, default_config());
  EXPECT_FALSE(gone->stamp);
  EXPECT_FALSE(gone->unreadable);
}

// A config.json that is a link (a dotfiles setup) stays one: a save replaces
// the file the chain of links ends at, writing its sibling beside it.
TEST(Config, ASaveThroughALinkReplacesTheFileItPointsTo) {
  ScopedHome home;
  const Path path = config_path();
  const Path dotfiles = home / "dotfiles";
  std::filesystem::create_directories(dotfiles / "quillet");
  std::filesystem::create_directories(path.parent_path());
  Config stored = default_config();
  stored.flags["FFlagMine"] = true;
  testing::write_text(dotfiles / "quillet/settings.json", serialize_config(stored));
  // config.json -> ../../dotfiles/link.json (relative) -> quillet/settings.json
  std::filesystem::create_symlink("quillet/settings.json", dotfiles / "link.json");
  std::filesystem::create_symlink(std::filesystem::relative(dotfiles / "link.json", path.parent_path()), path);
  ASSERT_EQ(load_config(), stored);

  stored.vsync = !stored.vsync;
  ASSERT_OK(save_config(stored));
  EXPECT_TRUE(std::filesystem::is_symlink(path));
  EXPECT_TRUE(std::filesystem::is_symlink(dotfiles / "link.json"));
  EXPECT_EQ(testing::read_text(dotfiles / "quillet/settings.json"), serialize_config(stored));
  EXPECT_EQ(load_config(), stored);
  EXPECT_EQ(names_in(config_dir()), kJustTheFile);
  EXPECT_EQ(names_in(dotfiles / "quillet"), std::vector<std::string>{"settings.json"});

  // A link to a file not made yet: the save makes it.
  std::filesystem::remove(dotfiles / "quillet/settings.json");
  ASSERT_OK(save_config(stored));
  EXPECT_TRUE(std::filesystem::is_symlink(path));
  EXPECT_EQ(testing::read_text(dotfiles / "quillet/settings.json"), serialize_config(stored));

  // A link that points at itself is refused, and stays.
  std::filesystem::remove(path);
  std::filesystem::create_symlink("config.json", path);
  auto loop = save_config(stored);
  ASSERT_FALSE(loop.ok());
  EXPECT_TRUE(std::filesystem::is_symlink(path));
}

TEST(Config, KillingTheWriterNeverLeavesAHalfWrittenFile) {
  ScopedHome home;
  Config big = default_config();
  for (int i = 0; i < 20000; ++i) big.flags["FFlag" + std::to_string(i)] = i;
  ASSERT_OK(save_config(default_config()));
  for (int round = 0; round < 20; ++round) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (;;) (void)save_config(big);
    }
    ::usleep(static_cast<useconds_t>(2000 + round * 1500));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    auto text = testing::read_text(config_path());
    auto parsed = parse_config(text);
    ASSERT_TRUE(parsed.ok()) << "round " << round << ": " << parsed.error().message;
  }
}

}  // namespace
}  // namespace quillet
