/*
 * Tests the settings-file helpers on temporary directories. They cover the exact bytes of the
 * FastFlags file and its removal, literal XML edits and the quality mapping, which settings files
 * a rewrite touches, repeated percent decoding, and place IDs taken from links. Each table-driven
 * test runs every case through one helper and reports the input that failed.
 */
#include "launch/settings_files.h"

#include <sys/stat.h>

#include "support/test_env.h"

namespace quillet {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Members are inserted out of order to show that the file lists them sorted by name, with nested
// arrays indented by four spaces.
TEST(FastFlags, WrittenInNameOrderInTheConfigFileForm) {
  TempDir dir;
  const Path app = dir / "Roblox.app";
  FlagMap flags;
  flags["FIntTargetRefreshRate"] = 144;
  flags["DFFlagDebugPerfMode"] = true;
  flags["FStringList"] = nlohmann::json::array({"a", 2});
  ASSERT_OK(write_fast_flags(app, flags));
  EXPECT_EQ(read_text(fast_flags_path(app)),
            "{\n"
            "  \"DFFlagDebugPerfMode\": true,\n"
            "  \"FIntTargetRefreshRate\": 144,\n"
            "  \"FStringList\": [\n"
            "    \"a\",\n"
            "    2\n"
            "  ]\n"
            "}");

  // Numbers with a fraction take their shortest form.
  ASSERT_OK(write_fast_flags(app, {{"A", 1e300}, {"B", 2.5e-7}, {"C", 60.5}}));
  EXPECT_EQ(read_text(fast_flags_path(app)),
            "{\n  \"A\": 1e300,\n  \"B\": 2.5e-7,\n  \"C\": 60.5\n}");

  // A shorter map truncates what was there.
  ASSERT_OK(write_fast_flags(app, {{"A", 1}}));
  // Three members shrink to one here; the file holds only the new object, with no bytes left over
  // from the longer text.
  EXPECT_EQ(read_text(fast_flags_path(app)), "{\n  \"A\": 1\n}");
}

TEST(FastFlags, AnEmptyMapRemovesTheFile) {
  TempDir dir;
  const Path app = dir / "Roblox.app";
  ASSERT_OK(write_fast_flags(app, {{"A", 1}}));
  ASSERT_OK(write_fast_flags(app, {}));
  // The empty map deletes the file written just before, rather than writing "{}".
  EXPECT_FALSE(std::filesystem::exists(fast_flags_path(app)));
  EXPECT_OK(write_fast_flags(app, {}));  // nothing to remove
}

TEST(FastFlags, FailuresCarryTheSystemError) {
  TempDir dir;
  // A regular file named Contents stands where a directory must be created, so creating the parent
  // directories fails with "Not a directory".
  write_text(dir / "Roblox.app" / "Contents", "a file where a directory belongs");
  auto written = write_fast_flags(dir / "Roblox.app", {{"A", 1}});
  ASSERT_FALSE(written);
  // The wrapper only prefixes the text; the system message comes through unchanged.
  EXPECT_EQ(flags_write_error(written.error()).message, "could not write the FastFlags: Not a directory");

  // Removal errors other than "not found" are failures too.
  auto removed = write_fast_flags(dir / "Roblox.app", {});
  ASSERT_FALSE(removed);
  // Unlinking a path beneath a regular file reports ENOTDIR, not ENOENT, so the empty map fails
  // instead of counting as nothing to remove.
  EXPECT_EQ(removed.error().message, "Not a directory");
}

TEST(SetXmlValue, ReplacesOnlyTheFirstElementOfTheExactForm) {
  struct Case {
    const char* xml;
    const char* setting;
    const char* value;
    const char* expected;
  } cases[] = {
      {R"(<int name="FramerateCap">60</int>)", "FramerateCap", "144", R"(<int name="FramerateCap">144</int>)"},
      {R"(<int name="FramerateCap"></int>)", "FramerateCap", "1", R"(<int name="FramerateCap">1</int>)"},
      {R"(<int name="FramerateCap">1</int><int name="FramerateCap">2</int>)", "FramerateCap", "9",
       R"(<int name="FramerateCap">9</int><int name="FramerateCap">2</int>)"},
      // Not the exact form: left alone.
      {R"(<int name='FramerateCap'>60</int>)", "FramerateCap", "9", R"(<int name='FramerateCap'>60</int>)"},
      {R"(<int name="FramerateCap" x="1">60</int>)", "FramerateCap", "9", R"(<int name="FramerateCap" x="1">60</int>)"},
      {R"(<int  name="FramerateCap">60</int>)", "FramerateCap", "9", R"(<int  name="FramerateCap">60</int>)"},
      {R"(<int name="FramerateCap">60</int >)", "FramerateCap", "9", R"(<int name="FramerateCap">60</int >)"},
      {R"(<token name="FramerateCap">60</token>)", "FramerateCap", "9", R"(<token name="FramerateCap">60</token>)"},
      // A first candidate whose content holds "<" does not stop the search.
      {R"(<int name="A"><b/></int><int name="A">1</int>)", "A", "2", R"(<int name="A"><b/></int><int name="A">2</int>)"},
      // Content spanning lines is replaced as a whole.
      {"<int name=\"A\">\n 1\n</int>", "A", "2", "<int name=\"A\">2</int>"},
      // The name is literal: "." matches only a dot, and "$1" in a value is text.
      {R"(<int name="AxB">1</int><int name="A.B">2</int>)", "A.B", "$1", R"(<int name="AxB">1</int><int name="A.B">$1</int>)"},
      {R"(<int name="Other">1</int>)", "FramerateCap", "9", R"(<int name="Other">1</int>)"},
      {R"(<int name="FramerateCap">60)", "FramerateCap", "9", R"(<int name="FramerateCap">60)"},
  };
  // Every case edits type "int", which is why the <token> element with a matching name stays as it
  // was.
  for (const Case& c : cases) EXPECT_EQ(set_xml_value(c.xml, "int", c.setting, c.value), c.expected) << c.xml;
}

TEST(GraphicsSettings, QualityLevels) {
  const uint32_t expected[] = {3, 5, 7, 9, 11, 13, 15, 17, 19, 21};
  // For 1 to 10, quality q maps to 2q + 1: 1 gives 3, 5 gives 11 and 10 gives 21.
  for (uint8_t q = 1; q <= 10; ++q) EXPECT_EQ(graphics_quality_level(q), expected[q - 1]) << int(q);
  EXPECT_EQ(graphics_quality_level(11), 21u);
  // Anything above 10 is capped; without the cap, 255 would give (5355 + 9) / 10 = 536.
  EXPECT_EQ(graphics_quality_level(255), 21u);
}

constexpr const char* kSettings =
    "<roblox>\n"
    "<int name=\"FramerateCap\">60</int>\n"
    "<token name=\"SavedQualityLevel\">3</token>\n"
    "<int name=\"GraphicsQualityLevel\">7</int>\n"
    "</roblox>\n";

std::string settings(const char* cap, const char* saved, const char* level) {
  return fmt::format(
      "<roblox>\n<int name=\"FramerateCap\">{}</int>\n<token name=\"SavedQualityLevel\">{}</token>\n"
      "<int name=\"GraphicsQualityLevel\">{}</int>\n</roblox>\n",
      cap, saved, level);
}

TEST(GraphicsSettings, RewritesEveryQualifyingFile) {
  // A cap or quality of 0 leaves that setting alone, so {0, 0} keeps every file as written;
  // quality 255 is stored as given, while GraphicsQualityLevel is capped at 21.
  struct Case {
    uint32_t cap;
    uint8_t quality;
    std::string expected;
  } cases[] = {
      {144, 0, settings("144", "3", "7")},
      {0, 10, settings("60", "10", "21")},
      {0, 1, settings("60", "1", "3")},
      {240, 255, settings("240", "255", "21")},
      {0, 0, kSettings},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // Only the first two names qualify, since an empty middle part is allowed. A lower-case g, an
    // upper-case suffix, an extra suffix or a name that is not valid UTF-8 each rule a file out.
    for (const char* name : {"GlobalBasicSettings_13.xml", "GlobalBasicSettings_.xml", "globalBasicSettings_1.xml",
                             "GlobalBasicSettings_1.XML", "GlobalBasicSettings_1.xml.bak", "GlobalBasicSettings_\xff.xml"})
      write_text(dir / name, kSettings);
    rewrite_graphics_settings(dir.path(), c.cap, c.quality);
    EXPECT_EQ(read_text(dir / "GlobalBasicSettings_13.xml"), c.expected);
    EXPECT_EQ(read_text(dir / "GlobalBasicSettings_.xml"), c.expected);
    for (const char* name : {"globalBasicSettings_1.xml", "GlobalBasicSettings_1.XML", "GlobalBasicSettings_1.xml.bak",
                             "GlobalBasicSettings_\xff.xml"})
      EXPECT_EQ(read_text(dir / name), kSettings) << name;
  }
}

TEST(GraphicsSettings, UnchangedAndUnreadableFilesAreLeftAlone) {
  TempDir dir;
  const Path same = dir / "GlobalBasicSettings_1.xml";
  // This file already holds a cap of 144, so the rewrite below produces the same text and must not
  // write it.
  write_text(same, settings("144", "3", "7"));
  const Path latin1 = dir / "GlobalBasicSettings_2.xml";
  // The last byte leaves the text invalid UTF-8, so the file is skipped even though its cap
  // differs.
  write_text(latin1, "<int name=\"FramerateCap\">60</int>\xe9");
  std::filesystem::create_directory(dir / "GlobalBasicSettings_3.xml");
  // A directory and a FIFO carry qualifying names; the pass has to get past both.
  ASSERT_EQ(::mkfifo((dir / "GlobalBasicSettings_4.xml").c_str(), 0600), 0);
  const auto old_time = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  // Back-dating the files lets the test tell an untouched file from one rewritten with identical
  // bytes.
  std::filesystem::last_write_time(same, old_time);
  std::filesystem::last_write_time(latin1, old_time);

  rewrite_graphics_settings(dir.path(), 144, 0);
  EXPECT_EQ(std::filesystem::last_write_time(same), old_time);
  EXPECT_EQ(std::filesystem::last_write_time(latin1), old_time);

  rewrite_graphics_settings(dir / "missing", 144, 3);  // nothing to list: nothing happens
}

TEST(GraphicsSettings, TheDirectoryIsInThePrefixHome) {
  testing::ScopedHome home;
  testing::ScopedEnv user("USER", "ann");
  // The prefix home is the user's directory under prefix/root/Users, named from USER.
  EXPECT_EQ(roblox_settings_dir(), home / "data/quillet/prefix/root/Users/ann/Library/Roblox");
}

TEST(PercentDecode, Passes) {
  const std::string deep = [] {
    std::string s = "%";
    // The deep case is "%", then 3000 copies of "25", then "41". Each pass turns only the leading
    // "%25" into "%", so 3001 passes end at "A".
    for (int i = 0; i < 3000; ++i) s += "25";
    return s + "41";
  }();
  // "%25" decodes to "%", and a second pass leaves that unchanged, which ends the loop. "%FF"
  // gives a lone byte that becomes U+FFFD.
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"placeId%3D1", "placeId=1"},
      {"placeId%253D1", "placeId=1"},  // encoded twice
      {"%2541", "A"},
      {"%41%42", "AB"},
      {"%6a%6A", "jj"},
      {"100%", "100%"},
      {"a%4", "a%4"},
      {"%zz%41", "%zzA"},
      {"%\xc3\xa9%41", "%\xc3\xa9" "A"},
      {"%FF", "\xef\xbf\xbd"},
      {"%C3%A9", "\xc3\xa9"},
      {"%25", "%"},
      {"", ""},
      {deep, "A"},
  };
  for (const Case& c : cases) EXPECT_EQ(percent_decode_link(c.in), c.out) << c.in.substr(0, 40);
}

TEST(PlaceId, FromLinks) {
  // The cases cover nested encodings, the largest 64-bit value and one past it, and leading zeros.
  // A Unicode digit in the first match empties the result even when a later match has ASCII
  // digits.
  struct Case {
    std::string link;
    std::optional<uint64_t> id;
  } cases[] = {
      {"roblox://experiences/start?placeId=1818", 1818},
      {"roblox://placeid:42", 42},
      {"PLACEID=7&x=1", 7},
      {"roblox-player:1+launchmode:play+placelauncherurl:https%3A%2F%2Fwww.roblox.com%2FGame%2F"
       "PlaceLauncher.ashx%3Frequest%3DRequestGame%26placeId%3D606849621%26isPlayTogetherGame%3Dfalse",
       606849621},
      {"roblox-player:1+placelauncherurl:https%253A%252F%252Fx%252Fy%253FplaceId%253D920587237", 920587237},
      {"roblox://placeId=18446744073709551615", 18446744073709551615ull},
      {"roblox://placeId=18446744073709551616", std::nullopt},
      {"roblox://placeId=99999999999999999999", std::nullopt},
      {"roblox://placeId=00042", 42},
      {"roblox://placeId=&placeId=5", 5},  // no digits: not a match, the search goes on
      {"roblox://placeId=\xd9\xa3&placeId=5", std::nullopt},  // Unicode digit: the first match fails
      {"roblox://placeId=12\xd9\xa3", std::nullopt},
      {"roblox://placeId=3&placeId=4", 3},
      {"roblox://place=3", std::nullopt},
      {"roblox://placeId 3", std::nullopt},
      {"", std::nullopt},
  };
  // A first match with no digits at all is skipped by the pattern itself, so the search reaches
  // the next placeId.
  for (const Case& c : cases) EXPECT_EQ(place_id_from_link(c.link), c.id) << c.link;
}

}  // namespace
}  // namespace quillet
