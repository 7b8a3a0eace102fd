/*
 * Tests the prefix check against a fake Wexmoor whose answer, given by output, error output, exit
 * status and signal, is set for each subcommand and run number. One table checks which info
 * outputs count as current. Scenario tables drive check_prefix with and without allow_update and
 * compare both the resulting error and the exact sequence of subcommands the fake received. That
 * sequence shows when update, repair and the second verify happen and when they are skipped.
 */
#include "provision/prefix_check.h"

#include "support/lib/fake_wexmoor.h"
#include "support/test_env.h"

namespace quillet {
namespace {

using testing::FakeAnswer;
using testing::FakeWexmoor;

TEST(PrefixCheck, WhatCountsAsCurrent) {
  testing::ScopedHome home;
  // The output and error texts are joined, so the error text can complete a "pinned:" line begun
  // in the output, but a separate "up to date" line never counts.
  struct Case {
    FakeAnswer info;
    bool current;
  } cases[] = {
      {{"prefix: x\npinned: base 14.5 (up to date)\n", "", 0, 0}, false},  // ends with ")"
      {{"pinned: base 14.5 up to date\n", "", 0, 0}, true},
      {{"pinned: base 14.5 up to date   \t\n", "", 0, 0}, true},
      {{"pinned: base 14.5 up to date\xC2\xA0\r\n", "", 0, 0}, true},
      {{"pinned:up to date", "", 0, 0}, true},
      {{"other\npinned: 14.5 up to date\nmore\n", "", 0, 0}, true},
      {{"pinned: 14.5 up to date\n", "", 1, 0}, true},  // the exit status is not consulted
      {{"pinned: 14.5 up to date, but\n", "", 0, 0}, false},
      {{" pinned: 14.5 up to date\n", "", 0, 0}, false},
      {{"Pinned: 14.5 up to date\n", "", 0, 0}, false},
      {{"pinned: 14.5 behind (14.6)\n", "up to date\n", 0, 0}, false},
      {{"pinned: 14.5", " up to date\n", 0, 0}, true},  // standard error follows directly
      {{"", "", 0, 0}, false},
  };
  for (const Case& c : cases) {
    FakeWexmoor fake;
    fake.answer("info", c.info);
    auto current = prefix_is_current(fake.path());
    ASSERT_OK(current);
    EXPECT_EQ(*current, c.current) << c.info.out << "|" << c.info.err;
  }
}

// A pinned line that does not end in "up to date", so it reads as behind.
constexpr const char* kBehind = "pinned: 14.5 behind 14.6\n";

struct Scenario {
  const char* name;
  bool allow_update;
  // Answers by word and run number (0: every run).
  std::vector<std::tuple<std::string, int, FakeAnswer>> answers;
  std::optional<std::string> error;
  // The prefix subcommands the fake saw, in order; this is what shows which steps ran.
  std::vector<std::string> words;
};

void run_scenarios(const std::vector<Scenario>& scenarios) {
  for (const Scenario& s : scenarios) {
    testing::ScopedHome home;
    FakeWexmoor fake;  // its own "info" answer: current
    // An answer set for run 0 covers every run; one set for run n covers only that run and leaves
    // the fake's defaults elsewhere.
    for (const auto& [word, n, answer] : s.answers) fake.answer(word, answer, n);
    auto checked = check_prefix(fake.path(), s.allow_update);
    if (s.error) {
      ASSERT_FALSE(checked) << s.name;
      EXPECT_EQ(checked.error().message, *s.error) << s.name;
    } else {
      EXPECT_TRUE(checked.ok()) << s.name << ": " << checked.error().message;
    }
    EXPECT_EQ(fake.prefix_words(), s.words) << s.name;
  }
}

TEST(PrefixCheck, UpdatesOnlyWhenAllowed) {
  // In "behind, updated" only the first info is behind, so the second reads as current; in "update
  // leaves it behind" every info is behind, and the error keeps the inner newline because only the
  // ends are trimmed.
  run_scenarios({
      {"current and clean", false, {}, std::nullopt, {"info", "verify"}},
      {"behind, no update allowed", false, {{"info", 0, {kBehind, "", 0, 0}}},
       "the Wexmoor prefix needs an update; close Roblox and try again", {"info"}},
      {"behind, updated", true, {{"info", 1, {kBehind, "", 0, 0}}}, std::nullopt,
       {"info", "update", "info", "verify"}},
      {"update fails", true, {{"info", 0, {kBehind, "", 0, 0}}, {"update", 0, {" no network\n", "", 1, 0}}},
       "the Wexmoor prefix is not on the base this Wexmoor pins: no network", {"info", "update"}},
      {"update leaves it behind", true,
       {{"info", 0, {kBehind, "", 0, 0}}, {"update", 0, {"updated\n", "  half way \n", 0, 0}}},
       "the Wexmoor prefix is not on the base this Wexmoor pins: updated\n  half way", {"info", "update", "info"}},
  });
}

TEST(PrefixCheck, RepairsOnlyMissingFilesAndOnlyOnce) {
  // Exit status 1 with no signal: a failed verification carrying the given output.
  auto verify_fails = [](const char* out) { return FakeAnswer{out, "", 1, 0}; };
  const char* missing = "4210 entries checked: 0 changed, 0 added, 3 missing\n";
  const std::string changed = "the Wexmoor prefix's system files were changed ({})";
  auto changed_with = [&](const char* detail) { return fmt::format(fmt::runtime(changed), detail); };
  // "missing, repair leaves it failing" overrides only the second verify, whose detail loses its
  // leading spaces; "no checked line" falls back to the whole trimmed output.
  std::vector<Scenario> scenarios = {
      {"missing, repaired", true, {{"verify", 1, verify_fails(missing)}}, std::nullopt,
       {"info", "verify", "repair", "verify"}},
      {"missing, no repair allowed", false, {{"verify", 1, verify_fails(missing)}},
       changed_with("4210 entries checked: 0 changed, 0 added, 3 missing"), {"info", "verify"}},
      {"missing, repair fails", true,
       {{"verify", 1, verify_fails(missing)}, {"repair", 0, {"", " disk full\n", 1, 0}}}, "disk full",
       {"info", "verify", "repair"}},
      {"missing, repair leaves it failing", true,
       {{"verify", 0, verify_fails("4210 entries checked: 0 changed, 0 added, 3 missing\n")},
        {"verify", 2, verify_fails("log\n  4210 entries checked: 0 changed, 0 added, 1 missing  \n")}},
       changed_with("4210 entries checked: 0 changed, 0 added, 1 missing"), {"info", "verify", "repair", "verify"}},
      {"extra words and a plus sign", true,
       {{"verify", 1, verify_fails("entries checked: +0 changed files, 0 added files, +2 missing files\n")}},
       std::nullopt, {"info", "verify", "repair", "verify"}},
      {"no checked line", true, {{"verify", 0, verify_fails("\n  the base is gone\nreally \n")}},
       changed_with("the base is gone\nreally"), {"info", "verify"}},
  };
  // Lines that must not lead to a repair; the message carries the line, trimmed.
  for (const char* line : {
           "entries checked: 1 changed, 0 added, 3 missing",
           "entries checked: 0 changed, 2 added, 3 missing",
           "entries checked: 0 changed, 0 added, 0 missing",
           "entries checked: 0 changed, 0 added, 3 missing,",
           "entries checked: x changed, 0 added, 3 missing",
           "entries checked: 0 changed, 0 added, -3 missing",
           "entries checked: 0 changed, 0 added, 3.0 missing",
           "entries checked: 0 changed, 0 added, 18446744073709551616 missing",
           "entries checked: 0, 3 missing",
           "entries checked: 3 missing, 0 missing",
           "entries checked 3 missing",
       }) {
    // The line sits between others and ends in "\r\n", so it must be found past the first line,
    // and the expected detail is the bare line.
    std::string out = "first\n" + std::string(line) + "\r\nlast\n";
    // Each line serves as its own scenario name, and a run stops after the first verify because
    // none of these lines may lead to a repair.
    scenarios.push_back({line, true, {{"verify", 0, {out, "", 1, 0}}}, changed_with(line), {"info", "verify"}});
  }
  run_scenarios(scenarios);
}

TEST(PrefixCheck, AWexmoorThatCannotRun) {
  testing::ScopedHome home;
  testing::TempDir dir;
  // A path that does not exist fails on the first info run, before any other step.
  auto checked = check_prefix(dir / "missing", true);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message, "could not run Wexmoor: No such file or directory");
}

}  // namespace
}  // namespace quillet
