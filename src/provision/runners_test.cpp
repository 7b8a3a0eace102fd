/*
 * Tests for parsing runner descriptions and their string and tag values, for the five-key ranking,
 * for choosing the runner folders from the environment, and for the full listing over real files.
 * The table-driven cases state each edge directly: malformed escapes, overflowing numbers,
 * repeated or misspelled keys, and table headers. The ListRunners fixture builds folders inside a
 * scoped home, and the listing tests check which runners survive each way of being unusable.
 */
#include "provision/runners.h"

#include <sys/stat.h>

#include "base/paths.h"
#include "support/test_env.h"

namespace quillet {
namespace {

using testing::ScopedEnv;
using testing::ScopedHome;
using testing::TempDir;
using testing::write_text;
using Version = std::vector<uint64_t>;

TEST(ParseTomlString, Values) {
  struct Case {
    const char* value;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {R"("plain")", "plain"},
      {R"("")", ""},
      {R"("x" # a comment after the string)", "x"},
      {R"("tab\there\nnew\bback\fform\rret")", "tab\there\nnew\bback\fform\rret"},
      {R"("say \"hi\" \\ done")", R"(say "hi" \ done)"},
      {R"("\q\/")", "q/"},
      {R"("caf\u00e9 \u00E9")", "caf\xC3\xA9 \xC3\xA9"},
      {R"("\U0001F600")", "\xF0\x9F\x98\x80"},
      {R"("\u00e")", std::nullopt},      // too few digits
      {R"("\u00g1")", std::nullopt},     // not hexadecimal
      {R"("\uD800")", std::nullopt},     // surrogate
      {R"("\U00110000")", std::nullopt}, // beyond U+10FFFF
      {R"("no end)", std::nullopt},
      {R"("ends in \)", std::nullopt},
      {R"("escaped end\")", std::nullopt},
      {R"('C:\raw\n' trailing)", R"(C:\raw\n)"},
      {R"('')", ""},
      {R"('no end)", std::nullopt},
      {"bare", std::nullopt},
      {"42", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_toml_string(c.value), c.expected) << c.value;
}

TEST(VersionFromTag, Tags) {
  struct Case {
    const char* tag;
    std::optional<Version> expected;
  };
  // Pieces are u64, so UINT64_MAX still parses and one more does not.
  const Case cases[] = {
      {"1.2.3", Version{1, 2, 3}},
      {"v1.2.3", Version{1, 2, 3}},
      {"vv2.0", Version{2, 0}},
      {"v1.2.3-rc.1", Version{1, 2, 3}},
      {"v10.4+build.7", Version{10, 4}},
      {"7", Version{7}},
      {"18446744073709551615", Version{UINT64_MAX}},
      {"18446744073709551616", std::nullopt},
      {"1..2", std::nullopt},
      {"1.2.", std::nullopt},
      {".1", std::nullopt},
      {"", std::nullopt},
      {"v", std::nullopt},
      {"v-1", std::nullopt},
      {"V1.2", std::nullopt},
      {"1.x", std::nullopt},
      {"1. 2", std::nullopt},
      {"+1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(version_from_tag(c.tag), c.expected) << c.tag;
}

TEST(RunnerDescription, Fields) {
  const Path dir = "/runners/wexmoor-7.1";
  struct Case {
    const char* name;
    const char* text;
    std::optional<Runner> expected;
  };
  // Each case's text is parsed with dir as the runner folder, so missing names fall back to
  // "wexmoor-7.1" and relative executables are joined to dir.
  const Case cases[] = {
      {"full description with CRLF line ends",
       "# Pommel runner\r\nname = \"Wexmoor 7.1\"\r\nkind = \"custom\"\r\ntag = \"v7.1.0-beta\"\r\n"
       "installed = 1700000000\r\nexecutable = \"bin/wexmoor\"\r\n",
       Runner{"Wexmoor 7.1", "/runners/wexmoor-7.1/bin/wexmoor", Version{7, 1, 0}, 1700000000,
              false, true}},
      {"only the executable; blanks around key and value",
       "   executable   =   'wexmoor'   ",
       Runner{"wexmoor-7.1", "/runners/wexmoor-7.1/wexmoor", std::nullopt, 0, false, false}},
      {"absolute executable", "executable = \"/opt/wexmoor/wexmoor\"",
       Runner{"wexmoor-7.1", "/opt/wexmoor/wexmoor", std::nullopt, 0, false, false}},
      {"empty name gives the folder name", "name = \"\"\nexecutable = \"w\"",
       Runner{"wexmoor-7.1", "/runners/wexmoor-7.1/w", std::nullopt, 0, false, false}},
      {"a later invalid name drops the earlier one", "name = \"A\"\nname = B\nexecutable = \"w\"",
       Runner{"wexmoor-7.1", "/runners/wexmoor-7.1/w", std::nullopt, 0, false, false}},
      {"keys are case-sensitive, kind must be exactly custom",
       "Name = \"X\"\nkind = \"Custom\"\nexecutable = \"w\"",
       Runner{"wexmoor-7.1", "/runners/wexmoor-7.1/w", std::nullopt, 0, false, false}},
      {"a line without = is ignored; the value keeps later =",
       "just words\nname = \"a=b\"\nexecutable = \"w\"",
       Runner{"a=b", "/runners/wexmoor-7.1/w", std::nullopt, 0, false, false}},
      {"a tag with an empty component", "tag = \"v1..2\"\nexecutable = \"w\"",
       Runner{"wexmoor-7.1", "/runners/wexmoor-7.1/w", std::nullopt, 0, false, false}},
      {"executable without quotes", "name = \"X\"\nexecutable = wexmoor", std::nullopt},
      {"table header before executable", "name = \"X\"\n[build]\nexecutable = \"w\"", std::nullopt},
      {"indented table header", "  [build]\nexecutable = \"w\"", std::nullopt},
      {"a later invalid executable drops the earlier one", "executable = \"w\"\nexecutable = 'w",
       std::nullopt},
      {"no executable", "name = \"X\"", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parse_runner_description(c.text, dir, false), c.expected) << c.name;

  struct Installed {
    const char* value;
    int64_t expected;
  };
  // installed takes a signed decimal only: a leading '+' is allowed, a quoted number or fraction
  // gives 0, and so does a value one past INT64_MAX. INT64_MIN still parses because from_chars
  // reads the sign itself.
  const Installed installed[] = {
      {"42", 42},   {"+5", 5},  {"-7", -7}, {"", 0}, {"abc", 0}, {"1.5", 0}, {"+-1", 0},
      {"\"3\"", 0}, {"9223372036854775807", INT64_MAX}, {"9223372036854775808", 0},
      {"-9223372036854775808", INT64_MIN},
  };
  for (const Installed& c : installed) {
    std::string text = std::string("installed = ") + c.value + "\nexecutable = \"w\"";
    // from_flatpak is passed through unchanged, so true here must show on every result.
    auto runner = parse_runner_description(text, dir, true);
    ASSERT_TRUE(runner) << c.value;
    EXPECT_EQ(runner->installed, c.expected) << c.value;
    EXPECT_TRUE(runner->from_flatpak);
  }
}

// The expected list is written best first. Each neighbouring pair differs in exactly the key the
// test covers: version, installed, install kind, label, then custom overriding everything.
TEST(RunnerSort, FiveKeysInOrder) {
  auto runner = [](std::string label, std::optional<Version> version, int64_t installed = 0,
                   bool flatpak = false, bool custom = false) {
    return Runner{std::move(label), "/x", std::move(version), installed, flatpak, custom};
  };
  // Best first.
  const std::vector<Runner> expected = {
      runner("v3", Version{3}),
      runner("v2.1.1", Version{2, 1, 1}),
      runner("v2.1", Version{2, 1}),
      runner("v2.0 newer install", Version{2, 0}, 20),
      runner("v2.0 older install", Version{2, 0}, 10),
      runner("v2.0 normal", Version{2, 0}, 5),
      runner("v2.0 flatpak", Version{2, 0}, 5, true),
      runner("a unversioned", std::nullopt),
      runner("b unversioned", std::nullopt),
      runner("custom v99", Version{99}, 100, false, true),
      runner("custom unversioned", std::nullopt, 0, false, true),
  };
  // Reversing and then swapping two pairs makes the input neither sorted nor simply reversed.
  std::vector<Runner> shuffled(expected.rbegin(), expected.rend());
  std::swap(shuffled[1], shuffled[6]);
  std::swap(shuffled[0], shuffled[9]);
  std::stable_sort(shuffled.begin(), shuffled.end(), runner_sorts_before);
  std::vector<std::string> got;
  for (const Runner& r : shuffled) got.push_back(r.label);
  std::vector<std::string> want;
  for (const Runner& r : expected) want.push_back(r.label);
  EXPECT_EQ(got, want);

  // A runner must not sort before itself.
  EXPECT_FALSE(runner_sorts_before(expected[0], expected[0]));
}

TEST(RunnerFolders, HostDataDirectoryRules) {
  TempDir dir;
  const Path flatpak_info = dir / "flatpak-info";
  struct Case {
    std::optional<std::string> host, xdg, home;
    bool flatpak;
    const char* expected;
  };
  // Each case sets HOST_XDG_DATA_HOME, XDG_DATA_HOME and HOME, with std::nullopt meaning unset;
  // flatpak says whether the info file exists.
  const Case cases[] = {
      {"/host", "/xdg", "/home/a", true, "/host/pommel/runners"},
      {"relative", "/xdg", "/home/a", false, "/home/a/.local/share/pommel/runners"},
      {"", "/xdg", "/home/a", false, "/home/a/.local/share/pommel/runners"},
      {std::nullopt, "/xdg", "/home/a", false, "/xdg/pommel/runners"},
      {std::nullopt, "/xdg", "/home/a", true, "/home/a/.local/share/pommel/runners"},
      {std::nullopt, "xdg", "/home/a", false, "/home/a/.local/share/pommel/runners"},
      {std::nullopt, std::nullopt, std::nullopt, false, "/.local/share/pommel/runners"},
  };
  for (const Case& c : cases) {
    ScopedEnv host("HOST_XDG_DATA_HOME", c.host), xdg("XDG_DATA_HOME", c.xdg), home("HOME", c.home);
    // The info file's presence is what marks the process as running in Flatpak for this case.
    if (c.flatpak) write_text(flatpak_info, "[Application]\n");
    else std::filesystem::remove(flatpak_info);
    set_flatpak_info_path_for_testing(flatpak_info);
    auto folders = runner_folders();
    // The override is cleared right after the call so the next case and later tests start fresh.
    set_flatpak_info_path_for_testing({});
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(folders[0].path, c.expected) << c.host.value_or("(unset)") << " " << c.flatpak;
    EXPECT_FALSE(folders[0].from_flatpak);
    // The second folder depends only on HOME (or "/") and the fixed application id, whatever the
    // other variables say.
    EXPECT_EQ(folders[1].path, Path(c.home.value_or("/")) /
                                   ".var/app/io.github.pommellauncher.Pommel/data/pommel/runners");
    EXPECT_TRUE(folders[1].from_flatpak);
  }
}

class ListRunners : public ::testing::Test {
 protected:
  // Points the Flatpak check at a file that is never created, so listing runs as outside Flatpak.
  ListRunners() { set_flatpak_info_path_for_testing(home_ / "no-flatpak-info"); }
  ~ListRunners() override { set_flatpak_info_path_for_testing({}); }

  // A runner folder with its description and (unless empty) an executable.
  static void add(const Path& folder, const std::string& name, const std::string& toml,
                  const std::string& executable = "wexmoor") {
    // Parent folders are created as needed by write_text, which these tests rely on.
    write_text(folder / name / "runner.toml", toml);
    if (!executable.empty()) write_text(folder / name / executable, "#!/bin/sh\n");
  }

  ScopedHome home_;
  // Unset, so the first runner folder is not taken from the host variable; the tests expect it at
  // normal_.
  ScopedEnv host_{"HOST_XDG_DATA_HOME", std::nullopt};
  Path normal_ = home_ / "data/pommel/runners";
  Path flatpak_ = home_ / ".var/app/io.github.pommellauncher.Pommel/data/pommel/runners";
};

// The expected order traces runner_sorts_before: version {3} first, then the two {2, 0} copies
// with the normal install before Flatpak, then "1.5" as {1, 5}, and the custom v9.0 build last.
TEST_F(ListRunners, FindsUsableRunnersInBothInstallsBestFirst) {
  const std::string same = "name = \"Wexmoor 2.0\"\ntag = \"v2.0\"\nexecutable = \"wexmoor\"\n";
  add(flatpak_, "wexmoor-2.0", same);
  add(normal_, "wexmoor-2.0", same);
  add(normal_, "wexmoor-3.0", "tag = \"3.0\"\nexecutable = \"wexmoor\"\n");
  add(normal_, "my-build", "kind = \"custom\"\ntag = \"v9.0\"\nexecutable = \"wexmoor\"\n");
  // Skipped as a dot entry, though its version would rank it first.
  add(normal_, ".hidden", "tag = \"v10.0\"\nexecutable = \"wexmoor\"\n");
  add(normal_, "no-executable", "tag = \"v11.0\"\nexecutable = \"wexmoor\"\n", "");
  // The table header ends the description before executable, so nothing parses.
  add(normal_, "bad-toml", "tag = \"v12.0\"\n[x]\nexecutable = \"wexmoor\"\n");
  // An executable that is a directory is not usable; a link to a file is.
  add(normal_, "dir-executable", "tag = \"v13.0\"\nexecutable = \"bin\"\n", "");
  std::filesystem::create_directories(normal_ / "dir-executable/bin");
  // The real file is written as "real" and "link" points to it; is_regular_file follows the link,
  // but executable keeps the link path.
  add(normal_, "linked", "tag = \"1.5\"\nexecutable = \"link\"\n", "real");
  std::filesystem::create_symlink("real", normal_ / "linked/link");
  // Not text: skipped.
  add(normal_, "not-utf8", "name = \"\xFF\"\ntag = \"v14.0\"\nexecutable = \"wexmoor\"\n");
  // A FIFO as the description is not waited on: skipped.
  add(normal_, "fifo", "", "wexmoor");
  std::filesystem::remove(normal_ / "fifo/runner.toml");
  ASSERT_EQ(::mkfifo((normal_ / "fifo/runner.toml").c_str(), 0600), 0);
  // A folder without a description, and a plain file in the runner folder.
  std::filesystem::create_directories(normal_ / "empty");
  // A plain file as an entry has no runner.toml below it, so reading the description fails.
  write_text(normal_ / "stray-file", "x");

  std::vector<Runner> runners = list_runners();
  std::vector<std::pair<std::string, bool>> got;
  for (const Runner& r : runners) got.emplace_back(r.label, r.from_flatpak);
  const std::vector<std::pair<std::string, bool>> want = {
      {"wexmoor-3.0", false}, {"Wexmoor 2.0", false}, {"Wexmoor 2.0", true},
      {"linked", false},      {"my-build", false},
  };
  EXPECT_EQ(got, want);
  ASSERT_EQ(runners.size(), 5u);
  EXPECT_EQ(runners[0].executable, normal_ / "wexmoor-3.0/wexmoor");
  EXPECT_EQ(runners[2].executable, flatpak_ / "wexmoor-2.0/wexmoor");
  EXPECT_EQ(runners[3].executable, normal_ / "linked/link");
  EXPECT_TRUE(runners[4].custom);
}

TEST_F(ListRunners, EqualRunnersKeepTheListingOrder) {
  // Every description is identical, so all five sort keys tie and only the stable sort's discovery
  // order can decide.
  for (const char* name : {"d", "a", "c", "e", "b", "f", "h", "g"})
    add(normal_, name, "name = \"Same\"\nexecutable = \"wexmoor\"\n");
  std::vector<Path> listed;
  // directory_iterator is expected to give the same order readdir does inside list_runners.
  for (const auto& entry : std::filesystem::directory_iterator(normal_))
    listed.push_back(entry.path() / "wexmoor");
  std::vector<Path> got;
  for (const Runner& r : list_runners()) got.push_back(r.executable);
  EXPECT_EQ(got, listed);
}

TEST_F(ListRunners, AFolderThatCannotBeListedGivesNothing) {
  // Both opendir calls fail, and each listing is simply empty.
  EXPECT_TRUE(list_runners().empty());  // neither folder exists
  // normal_ is now a plain file, so its listing cannot be opened, and the search must still go on
  // to the Flatpak folder.
  write_text(normal_, "not a folder");
  add(flatpak_, "wexmoor-1", "executable = \"wexmoor\"\n");
  std::vector<Runner> runners = list_runners();
  ASSERT_EQ(runners.size(), 1u);
  EXPECT_TRUE(runners[0].from_flatpak);
}

}  // namespace
}  // namespace quillet
