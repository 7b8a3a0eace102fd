/*
 * Exercises the log module against real files in a temporary directory: newest_player_log over
 * names, times and file types, LogFollower over pieces an Appender writes between reads,
 * LogPatterns over sample lines, and parse_log_number over digit texts. Each LogFollower test
 * opens its file once and then alternates appends with read_all calls, so what one call hands on
 * depends on what earlier calls left unread.
 */
#include "session/log_follower.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include <fmt/format.h>

#include "support/test_env.h"

namespace quillet {
namespace {

using testing::TempDir;
using testing::write_text;

void set_mtime(const Path& path, timespec when) {
  timespec times[2] = {when, when};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Only A, B and old pass the name rules: a CrashHandler name, an upper-case .LOG, a name without
// _Player_ and a .log.1 suffix all fail. old lies one nanosecond short of since, so A and B
// remain, and A is the newer.
TEST(NewestPlayerLog, OnlyRecentPlayerLogsQualifyAndTheNewestWins) {
  TempDir dir;
  const timespec since{1700000000, 500};
  struct File {
    std::string name;
    timespec mtime;
  } files[] = {
      {"0.1_20240101_Player_A.log", {1700000100, 0}},
      {"0.1_20240101_Player_B.log", {1700000050, 0}},
      {"0.1_20240101_Player_CrashHandler.log", {1700000900, 0}},
      {"0.1_20240101_Player_C.LOG", {1700000900, 0}},
      {"0.1_20240101_Studio_D.log", {1700000900, 0}},
      {"0.1_20240101_Player_E.log.1", {1700000900, 0}},
      {"0.1_20240101_Player_old.log", {1700000000, 499}},  // a nanosecond too old
  };
  for (const File& f : files) {
    write_text(dir / f.name, "");
    set_mtime(dir / f.name, f.mtime);
  }
  EXPECT_EQ(newest_player_log(dir.path(), since), dir / "0.1_20240101_Player_A.log");
  EXPECT_EQ(newest_player_log(dir.path(), {1700000101, 0}), std::nullopt);
  EXPECT_EQ(newest_player_log(dir / "missing", since), std::nullopt);

  // Exactly at `since`, and a name that is not UTF-8, still qualify.
  const std::string odd = "0.1_\xFF_Player_F.log";
  write_text(dir / odd, "");
  set_mtime(dir / odd, {1700000200, 0});
  EXPECT_EQ(newest_player_log(dir.path(), since), dir / odd);
  set_mtime(dir / odd, since);
  EXPECT_EQ(newest_player_log(dir.path(), {1700000000, 500}), dir / "0.1_20240101_Player_A.log");
  EXPECT_EQ(newest_player_log(dir.path(), {1700000100, 1}), std::nullopt);
}

// newer_or_same replaces the best on equal times, so the last qualifying entry in directory order
// wins; the expected name comes from listing the same directory and keeping the last _Player_
// name.
TEST(NewestPlayerLog, AmongEqualTimesTheOneListedLaterWins) {
  TempDir dir;
  for (const char* name : {"a_Player_1.log", "b_Player_2.log", "c_Player_3.log"}) {
    write_text(dir / name, "");
    set_mtime(dir / name, {1700000000, 0});
  }
  std::string last;
  DIR* listing = ::opendir(dir.path().c_str());
  while (dirent* entry = ::readdir(listing))
    if (std::string(entry->d_name).find("_Player_") != std::string::npos) last = entry->d_name;
  ::closedir(listing);
  EXPECT_EQ(newest_player_log(dir.path(), {1600000000, 0}), dir / last);
}

struct Appender {
  Path path;
  void operator()(const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << bytes;
  }
};

std::vector<std::string> read_all(LogFollower& follower) {
  std::vector<std::string> lines;
  follower.read_lines([&](std::string_view line) { lines.emplace_back(line); });
  return lines;
}

using Lines = std::vector<std::string>;

TEST(LogFollower, ReadsOnlyCompleteLinesAndOnlyNewBytes) {
  TempDir dir;
  Appender append{dir / "log"};
  append("first\nsecond half");
  LogFollower follower;
  ASSERT_TRUE(follower.open(append.path));
  // "second half" has no line feed, so the follower seeks back to its start and hands on only the
  // first line.
  EXPECT_EQ(read_all(follower), Lines{"first\n"});
  EXPECT_EQ(read_all(follower), Lines{});
  append(" still going");
  EXPECT_EQ(read_all(follower), Lines{});
  append("\nthird\n");
  EXPECT_EQ(read_all(follower), (Lines{"second half still going\n", "third\n"}));
  // Once everything is read, a call reads nothing more.
  const uint64_t read_so_far = follower.bytes_read();
  EXPECT_EQ(read_all(follower), Lines{});
  // At end of file with no unfinished line the read returns 0, so bytes_read does not grow.
  EXPECT_EQ(follower.bytes_read(), read_so_far);

  // A line longer than the buffer, written in two pieces.
  std::string longer(20000, 'x');
  // 20000 bytes exceed the 8192-byte buffer but stay under kMaxLogLine, so the line is gathered
  // over several reads, held back while unfinished and read whole once its line feed arrives.
  append(longer.substr(0, 12345));
  EXPECT_EQ(read_all(follower), Lines{});
  append(longer.substr(12345) + "\n");
  EXPECT_EQ(read_all(follower), Lines{longer + "\n"});
}

TEST(LogFollower, ALineCutInsideACharacterIsReadWholeLater) {
  TempDir dir;
  Appender append{dir / "log"};
  const std::string line = "[BloxstrapRPC] {\"data\":{\"details\":\"Caf\xC3\xA9\"}}\n";
  // The line ends inside a character with no line feed, so it is sought back before the UTF-8
  // check; checked first, the half character would have dropped it.
  const size_t cut = line.find('\xC3') + 1;  // between the two bytes of "é"
  append(line.substr(0, cut));
  LogFollower follower;
  ASSERT_TRUE(follower.open(append.path));
  EXPECT_EQ(read_all(follower), Lines{});
  append(line.substr(cut));
  EXPECT_EQ(read_all(follower), Lines{line});
}

TEST(LogFollower, ALineThatIsNotUtf8IsDroppedAndTheRestComesNextTime) {
  TempDir dir;
  Appender append{dir / "log"};
  append("good\nbad \xFF\xFE line\nafter\n");
  LogFollower follower;
  ASSERT_TRUE(follower.open(append.path));
  // After dropping the invalid line read_lines returns, but "after" is still in the buffer and
  // comes on the next call.
  EXPECT_EQ(read_all(follower), Lines{"good\n"});
  EXPECT_EQ(read_all(follower), Lines{"after\n"});
}

TEST(LogFollower, AFileThatCannotBeOpenedLeavesTheFollowedOne) {
  TempDir dir;
  write_text(dir / "a", "one\n");
  LogFollower follower;
  ASSERT_TRUE(follower.open(dir / "a"));
  // open closes the current file only after the new one has opened and proved regular, so the
  // failure keeps a followed.
  EXPECT_FALSE(follower.open(dir / "missing"));
  EXPECT_EQ(follower.path(), dir / "a");
  EXPECT_EQ(read_all(follower), Lines{"one\n"});
}

// A log that is not a regular file (a FIFO, a directory, a link to a device)
// is neither chosen nor opened; opening never waits for a writer.
TEST(LogFollower, OnlyRegularFilesAreFollowed) {
  TempDir dir;
  const Path fifo = dir / "0.1_Player_fifo.log", device = dir / "0.1_Player_zero.log",
             directory = dir / "0.1_Player_dir.log", regular = dir / "0.1_Player_regular.log";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", device);
  std::filesystem::create_directory(directory);
  write_text(regular, "one\n");
  set_mtime(regular, {1700000000, 0});
  for (const Path& p : {fifo, device, directory}) set_mtime(p, {1700000100, 0});
  // The regular file wins although the other three are newer: stat follows the link and sees a
  // device, and the FIFO and the directory fail the regular-file test too.
  EXPECT_EQ(newest_player_log(dir.path(), {1600000000, 0}), regular);

  LogFollower follower;
  {
    // A FIFO with a writer would open at once, and is still refused.
    UniqueFd writer(::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(writer.valid());
    EXPECT_FALSE(follower.open(fifo));
  }
  // With the writer gone the FIFO still opens at once, and a directory opens read-only; fstat
  // refuses all three.
  for (const Path& p : {fifo, device, directory}) EXPECT_FALSE(follower.open(p)) << p;
  EXPECT_EQ(follower.path(), std::nullopt);
  ASSERT_TRUE(follower.open(regular));
  EXPECT_FALSE(follower.open(fifo));
  EXPECT_EQ(read_all(follower), Lines{"one\n"});
}

// A line up to the cap is handed on; a longer one is dropped as it is read,
// and the bytes already passed are not read again while the writer goes on
// (a log that never ends its line costs neither its size in memory nor a
// read from its start on every call).
TEST(LogFollower, AnOverlongLineIsSkippedWithoutReadingItAgain) {
  // Long lines are compared by their size and first byte.
  auto brief = [](const Lines& lines) {
    Lines out;
    for (const std::string& l : lines) out.push_back(l.size() > 40 ? fmt::format("{} x {}", l.size(), l[0]) : l);
    return out;
  };
  TempDir dir;
  Appender append{dir / "log"};
  // The a line with its line feed is exactly kMaxLogLine bytes, which the cap lets through since
  // it tests for more than the cap; the b line is one byte over and is dropped.
  append(std::string(kMaxLogLine - 1, 'a') + "\n" + std::string(kMaxLogLine, 'b') + "\nnext\n");
  LogFollower follower;
  ASSERT_TRUE(follower.open(append.path));
  EXPECT_EQ(brief(read_all(follower)), (Lines{fmt::format("{} x a", kMaxLogLine), "next\n"}));

  const std::string piece(100000, 'c');
  append(piece + piece);
  const uint64_t before = follower.bytes_read();
  EXPECT_EQ(brief(read_all(follower)), Lines{});
  // These 200000 bytes pass the cap with no line feed; the call reads them once, skips them and
  // returns at end of file without seeking back, so bytes_read grows by exactly their size.
  EXPECT_EQ(follower.bytes_read() - before, 2 * piece.size());
  EXPECT_EQ(brief(read_all(follower)), Lines{});
  EXPECT_EQ(follower.bytes_read() - before, 2 * piece.size());
  append(piece);
  EXPECT_EQ(brief(read_all(follower)), Lines{});
  EXPECT_EQ(follower.bytes_read() - before, 3 * piece.size());
  append("end of the long line\nafter\n");
  EXPECT_EQ(brief(read_all(follower)), Lines{"after\n"});

  // An unfinished line that passes the cap only later is skipped too.
  append(std::string(kMaxLogLine - 10, 'd'));
  EXPECT_EQ(brief(read_all(follower)), Lines{});
  append(std::string(20, 'd'));
  // Read again from its start with 20 more bytes it reaches 65546, over the cap, so it becomes a
  // skipped line and is no longer sought back.
  EXPECT_EQ(brief(read_all(follower)), Lines{});
  append("\nlast\n");
  EXPECT_EQ(brief(read_all(follower)), Lines{"last\n"});
}

// Under PCRE2_UCP, \d and \s also match non-ASCII digits and spaces, so such a capture and a
// trailing wide space are accepted; numbers stay text, their range is checked by parse_log_number.
// The JSON may be followed only by white space, so "trailing" fails while "  \r\n" passes. In
// "it's" the quoted name stops at the inner quote, so no pattern matches.
TEST(LogPatterns, EachLineYieldsTheEventOfTheFirstMatchingPattern) {
  using K = LogEvent::Kind;
  struct Case {
    std::string line;
    std::optional<K> kind;
    std::string capture;
  } cases[] = {
      {"2024-01-01T00:00:00Z,1.0,abc,6 [FLog::Output] ! Joining game 'a-b-c' place 189707 at 10.0.0.2\n", K::Join, "189707"},
      {"! Joining game '' place 99999999999999999999\n", K::Join, "99999999999999999999"},
      {"! Joining game 'x' place \xD9\xA1\xD9\xA2\n", K::Join, "\xD9\xA1\xD9\xA2"},  // Arabic-Indic digits
      {"! Joining game 'it's' place 1\n", std::nullopt, ""},
      {"[FLog::Network] UDMUX Address = 128.116.5.3, Port = 56732\n", K::ServerAddress, "128.116.5.3"},
      {"UDMUX Address = 128.116.5\n", std::nullopt, ""},
      {"[BloxstrapRPC] {\"command\":\"SetRichPresence\"}  \r\n", K::RichPresence, "{\"command\":\"SetRichPresence\"}"},
      {"[BloxstrapRPC] {\"data\":\"universeid:42\"}\n", K::RichPresence, "{\"data\":\"universeid:42\"}"},
      {"[BloxstrapRPC] {\"a\":1} trailing\n", std::nullopt, ""},
      {"[BloxstrapRPC] {\"a\":1}\xE3\x80\x80\n", K::RichPresence, "{\"a\":1}"},  // an ideographic space
      {"Report game_join_loadtime: placeid:189707, universeid:65241, ...\n", K::Universe, "65241"},
      {"[FLog::Network] Time to disconnect replication data: 0.0123\n", K::Leave, ""},
      {"[FLog::Game] leaveUGCGameInternal\n", K::Leave, ""},
      {"! Joining game 'x' place 5 universeid:7 leaveUGCGameInternal\n", K::Join, "5"},
      {"nothing of interest\n", std::nullopt, ""},
  };
  LogPatterns patterns;
  // Precedence settles lines with several markers: JSON holding "universeid:" is RichPresence, and
  // a Join line naming a universe and a leave is Join. Leave has no capture group, so pcre2_match
  // returns 1 and the capture stays empty.
  for (const Case& c : cases) {
    auto event = patterns.classify(c.line);
    ASSERT_EQ(event.has_value(), c.kind.has_value()) << c.line;
    if (!event) continue;
    EXPECT_EQ(event->kind, *c.kind) << c.line;
    EXPECT_EQ(event->capture, c.capture) << c.line;
  }
}

TEST(LogPatterns, OnlyAsciiDigitsThatFit64BitsAreNumbers) {
  struct Case {
    std::string digits;
    std::optional<uint64_t> value;
  } cases[] = {
      {"0", 0},
      {"189707", 189707},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"\xD9\xA1\xD9\xA2", std::nullopt},
      {"", std::nullopt},
  };
  // The largest uint64_t parses and one more does not; digits that \d matched outside ASCII are
  // refused.
  for (const Case& c : cases) EXPECT_EQ(parse_log_number(c.digits), c.value) << c.digits;
}

}  // namespace
}  // namespace quillet
