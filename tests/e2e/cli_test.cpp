// The built programs, run as a user would with a temporary HOME.
#include <fstream>

#include "base/file_io.h"
#include "support/test_env.h"

namespace quillet {
namespace {

using testing::run_program;

// Runs the program with only "--help" and returns its standard error. The first test shows that
// "--help" is itself an unknown word, so this is the exact usage text every failing run is
// compared against.
std::string usage_of(const std::string& program) {
  return run_program(program, {"--help"}).err;
}

// Command words are matched exactly: "Status" differs from "status" only by case, "" is an empty
// argument, and "nope x" has a word after an unknown one. Each run must exit with 1, print the
// whole usage text to standard error and nothing to standard output.
TEST(Cli, UnknownWordsPrintTheUsageTextAndFail) {
  testing::ScopedHome home;
  const std::string player = usage_of(testing::player_program());
  EXPECT_EQ(player.substr(0, player.find('\n')), "usage: quillet [command]");
  // install-desktop is the one entry whose description moves to its own line. That line is
  // indented so the text starts in the same column as the other descriptions.
  EXPECT_NE(player.find("  install-desktop [--default]\n                          add menu entries; --default also opens Roblox links with Quillet\n"),
            std::string::npos);
  for (std::vector<std::string> args : {std::vector<std::string>{"Status"}, {"--help"}, {""}, {"nope", "x"}}) {
    auto r = run_program(testing::player_program(), args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, player);
    EXPECT_EQ(r.out, "");
  }
  const std::string studio = usage_of(testing::studio_program());
  EXPECT_EQ(studio.substr(0, studio.find('\n')), "usage: quillet-studio [command]");
  // Studio's usage lists no verify, and the loop below shows that verify, with or without a path,
  // fails as an unknown word there.
  EXPECT_EQ(studio.find("verify"), std::string::npos);
  for (std::vector<std::string> args : {std::vector<std::string>{"verify"}, {"verify", "x"}}) {
    auto r = run_program(testing::studio_program(), args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, studio);
  }
}

// An entry line starts with two blanks. Its command part, blanks included, must fit in 24
// characters, followed by at least two blanks, so that the description starts at index 26. For
// example, "  launch" is padded with blanks up to index 25, and index 26 holds the description's
// first letter.
TEST(Cli, UsageDescriptionsStartInColumn27) {
  for (const std::string& program : {testing::player_program(), testing::studio_program()}) {
    std::string text = usage_of(program);
    size_t start = 0;
    int lines = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      std::string line = text.substr(start, end - start);
      start = end + 1;
      // Skips the "usage:" line, blank lines and install-desktop's command line, whose description
      // sits on the next line. That next line still starts with two blanks and is checked like the
      // others.
      if (line.rfind("  ", 0) != 0 || line == "  install-desktop [--default]") continue;
      ++lines;
      // ASSERT ends the whole test here, so the substr and index calls below never run on a line
      // shorter than 27 characters.
      ASSERT_GT(line.size(), 26u) << line;
      EXPECT_EQ(line.substr(24, 2), "  ") << line;
      EXPECT_NE(line[26], ' ') << line;
    }
    // Requiring at least ten entries keeps the test from passing when the text has no entry lines
    // at all.
    EXPECT_GE(lines, 10);
  }
}

// A byte that is not UTF-8 must stop the program before any work. The error is a single line
// without the usage text, and no config directory is created under the temporary HOME.
TEST(Cli, ArgumentsThatAreNotUtf8RunNothing) {
  testing::ScopedHome home;
  auto r = run_program(testing::player_program(), {"status\xFF"});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.find("usage"), std::string::npos);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
  EXPECT_FALSE(std::filesystem::exists(home / "config"));
}

// The wexmoor word needs a path. Without one it fails like an unknown word, with exit 1 and the
// usage text.
TEST(Cli, WexmoorWithoutAPathPrintsTheUsageText) {
  testing::ScopedHome home;
  auto r = run_program(testing::player_program(), {"wexmoor"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, usage_of(testing::player_program()));
}

}  // namespace
}  // namespace quillet

namespace quillet {
namespace {

TEST(Cli, WexmoorCopiesABuildKeepingItsModeAndClearsTheSetting) {
  testing::ScopedHome home;
  // The setting starts out naming another path, so the test can see the install clear it.
  testing::write_text(home / "config/quillet/config.json", R"({"wexmoor": "/somewhere/else"})");
  testing::write_text(home / "wx", "#!/bin/sh\n");
  // Mode 0750 is set on purpose, so the copy's mode shows it was carried over from the source.
  std::filesystem::permissions(home / "wx", std::filesystem::perms(0750));
  Path target = home / "data/quillet/wexmoor/wexmoor";

  // The temporary HOME itself is a directory, and a directory is refused before anything is
  // copied.
  auto dir = run_program(testing::player_program(), {"wexmoor", home.home().string()});
  EXPECT_EQ(dir.exit_code, 1);
  EXPECT_EQ(dir.err, "quillet: the source path is neither a regular file nor a symlink to a regular file\n");
  EXPECT_FALSE(std::filesystem::exists(target));

  auto ok = run_program(testing::player_program(), {"wexmoor", (home / "wx").string()});
  EXPECT_EQ(ok.exit_code, 0) << ok.err;
  EXPECT_EQ(ok.err, "Wexmoor installed at " + target.string() + "\n");
  EXPECT_EQ(std::filesystem::status(target).permissions(), std::filesystem::perms(0750));
  EXPECT_EQ(testing::read_text(target), "#!/bin/sh\n");
  // The setting is written as an empty string. The trailing comma shows that other members follow
  // it in the saved file.
  EXPECT_NE(testing::read_text(home / "config/quillet/config.json").find(R"("wexmoor": "",)"), std::string::npos);
}

// Settings that cannot be read are the user's to mend: `wexmoor` says which
// file and why, copies nothing and leaves the file as it was, in both
// editions.
TEST(Cli, WexmoorLeavesSettingsItCannotReadAsTheyAre) {
  const std::string settings = testing::kUnreadableStudioSettings;
  for (const std::string& program : {testing::player_program(), testing::studio_program()}) {
    // The program's file name is the prefix of its messages and also the name of its config and
    // data directories, so one loop covers both editions.
    const std::string name = Path(program).filename().string();
    SCOPED_TRACE(name);
    testing::ScopedHome home;
    const Path config = home / "config" / name / "config.json";
    testing::write_text(config, settings);
    testing::write_text(home / "wx", "#!/bin/sh\n");

    auto r = run_program(program, {"wexmoor", (home / "wx").string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, name + ": " + config.string() +
                         " is not valid JSON: invalid type: string \"yes\", expected a boolean at line 3 column 16\n");
    // The file must stay byte for byte as it was.
    EXPECT_EQ(testing::read_text(config), settings);
    EXPECT_FALSE(std::filesystem::exists(home / "data" / name / "wexmoor"));
  }
}

// Settings that read within the reader's limit but would be written past it
// (indented, with every member): `wexmoor` says so, exits with 1 and leaves
// the file as it was, so that the next start still reads it.
TEST(Cli, WexmoorSavesNothingTheNextStartCouldNotRead) {
  testing::ScopedHome home;
  const Path config = home / "config/quillet/config.json";
  const std::string start = R"({"flags":{"F":")", end = R"("}})";
  // The text is start + filler + end, sized so that the total is exactly kSmallFileLimit - 100. It
  // reads within the limit, but indenting it and adding every member grows it by more than those
  // 100 bytes.
  const std::string text = start + std::string(kSmallFileLimit - 100 - start.size() - end.size(), 'x') + end;
  testing::write_text(config, text);
  testing::write_text(home / "wx", "#!/bin/sh\n");

  auto r = run_program(testing::player_program(), {"wexmoor", (home / "wx").string()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "quillet: " + config.string() + " would be 16.1 MB, more than the 16 MB Quillet reads\n");
  // EXPECT_EQ would print both multi-megabyte texts on failure. Comparing inside EXPECT_TRUE
  // reports only false.
  EXPECT_TRUE(testing::read_text(config) == text);
}

// The command words must not pay for the windows: GTK, libadwaita, cairo and
// GIO come only with the modules that use them.
TEST(Cli, TheProgramsLinkNoWindowOrDrawingLibraries) {
  for (const std::string& program : {testing::player_program(), testing::studio_program()}) {
    // readelf -d lists the program's dynamic section, which includes one NEEDED line for each
    // shared library it links.
    auto dynamic = run_captured(command("readelf", {"-d", program}));
    ASSERT_TRUE(dynamic && dynamic->status.success()) << program;
    // At least one NEEDED line must be present, so a blank or wrong readelf output cannot pass the
    // checks below.
    EXPECT_NE(dynamic->out.find("(NEEDED)"), std::string::npos);
    // Matching is by substring, so "libgio" also catches a versioned name that starts with it.
    for (const char* library : {"libgtk-4", "libadwaita", "libcairo", "libgio", "libgobject", "libglib"})
      EXPECT_EQ(dynamic->out.find(library), std::string::npos) << program << " needs " << library;
  }
}

}  // namespace
}  // namespace quillet
