/*
 * Tests the Discord IPC client against FakeDiscord listeners placed in a scratch runtime and
 * temporary directory. The tests cover how the handshake and commands are framed, which candidate
 * the search picks and how long it takes, the order and filtering of candidate paths, the limits
 * on path length and reply size, and dropping and reconnecting after a failure. Each test builds
 * an IpcDirs first, so the environment points the search at its own directories before any client
 * or candidate search exists. Assertions read back what each fake recorded: raw frames, parsed
 * commands and connection counts.
 */
#include "session/discord_ipc.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "base/log.h"
#include "support/lib/fake_discord.h"
#include "support/test_env.h"

namespace quillet {
namespace {

using namespace std::chrono_literals;
using testing::FakeDiscord;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_text;

// Points the socket search at a fresh runtime and temporary directory.
struct IpcDirs {
  // Members initialise in declaration order, so the TempDir must come before the paths derived
  // from it.
  TempDir dir;
  Path runtime = dir / "run";
  Path tmp = dir / "tmp";
  ScopedEnv runtime_env{"XDG_RUNTIME_DIR", runtime.string()};
  ScopedEnv tmp_env{"TMPDIR", tmp.string()};
  // Unset, so update_discord_activity does no debug logging unless a test sets the variable
  // itself.
  ScopedEnv debug_env{"QUILLET_DEBUG", std::nullopt};
  IpcDirs() {
    std::filesystem::create_directories(runtime);
    std::filesystem::create_directories(tmp);
  }
};

// The first update connects, then sends the handshake and a command; the second reuses that
// connection. That gives three frames and one connection. Keys come out sorted because
// nlohmann::json objects keep their keys ordered.
TEST(DiscordIpc, HandshakeAndCommandsAreFramedWithSortedKeysOverOneConnection) {
  IpcDirs dirs;
  FakeDiscord discord(dirs.runtime / "discord-ipc-0");
  DiscordIpc client("1234567890123456789");

  nlohmann::json activity = nlohmann::json::object();
  activity["type"] = 0;
  activity["details"] = "Natural Disaster Survival";
  activity["assets"] = nlohmann::json::object();
  update_discord_activity(client, activity);
  // A null activity is sent as "activity":null, which clears the activity.
  update_discord_activity(client, nullptr);

  auto frames = discord.frames();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].opcode, 0u);
  EXPECT_EQ(frames[0].payload, R"({"client_id":"1234567890123456789","v":1})");
  const std::string pid = std::to_string(::getpid());
  EXPECT_EQ(frames[1].opcode, 1u);
  EXPECT_EQ(frames[1].payload,
            R"({"args":{"activity":{"assets":{},"details":"Natural Disaster Survival","type":0},"pid":)" + pid +
                R"(},"cmd":"SET_ACTIVITY","nonce":"1"})");
  // The nonce is incremented before each command, so the two commands carry "1" and "2".
  EXPECT_EQ(frames[2].payload, R"({"args":{"activity":null,"pid":)" + pid + R"(},"cmd":"SET_ACTIVITY","nonce":"2"})");
  EXPECT_EQ(discord.connections(), 1);
  EXPECT_TRUE(client.connected());
}

// An empty app_id returns before any search. Without a socket file the search finds nothing. In
// both cases no command is built, so the nonce stays 0.
TEST(DiscordIpc, NothingHappensWithoutAnApplicationIdOrASocket) {
  IpcDirs dirs;
  {
    DiscordIpc client("");
    FakeDiscord discord(dirs.runtime / "discord-ipc-0");
    update_discord_activity(client, nullptr);
    EXPECT_EQ(discord.connections(), 0);
  }
  DiscordIpc client("1");
  update_discord_activity(client, nullptr);
  EXPECT_FALSE(client.connected());
  EXPECT_EQ(client.nonce, 0u);
}

// Every candidate that does not answer the handshake with READY on opcode 1 is
// passed over for the next one; the silent one costs the 5-second receive limit.
TEST(DiscordIpc, CandidatesThatDoNotAnswerReadyArePassedOver) {
  IpcDirs dirs;
  using H = FakeDiscord::Handshake;
  // Five refusing peers at discord-ipc-0 to discord-ipc-4 and a proper one at discord-ipc-5. Only
  // the last can answer READY, so it is the one taken.
  const H modes[] = {H::Silent, H::Garbage, H::ErrorEvent, H::WrongOpcode, H::Close};
  std::vector<std::unique_ptr<FakeDiscord>> refusing;
  for (size_t i = 0; i < std::size(modes); ++i)
    refusing.push_back(std::make_unique<FakeDiscord>(dirs.runtime / fmt::format("discord-ipc-{}", i), modes[i]));
  FakeDiscord ready(dirs.runtime / "discord-ipc-5");

  DiscordIpc client("42");
  update_discord_activity(client, nullptr);
  for (auto& fake : refusing) {
    SCOPED_TRACE(fake->path());
    // Each refusing peer was greeted with the handshake and then left without any command.
    ASSERT_EQ(fake->frames().size(), 1u);
    EXPECT_EQ(fake->frames()[0].opcode, 0u);
    EXPECT_TRUE(fake->commands().empty());
  }
  ASSERT_EQ(ready.commands().size(), 1u);
  EXPECT_EQ(ready.commands()[0]["nonce"], "1");
}

// Peers that accept and then say nothing, or answer a byte at a time, cost
// one deadline together, not one each per receive: the search is asked of
// every candidate at once, and the first in order that answers READY wins.
TEST(DiscordIpc, SilentAndTricklingCandidatesShareOneDeadline) {
  IpcDirs dirs;
  std::vector<std::unique_ptr<FakeDiscord>> stalling;
  // Ten stalling peers fill every runtime-directory slot. The ready one, in the Flatpak
  // subdirectory, comes after all of them in candidate order. It is only taken when the shared
  // deadline ends the search, so the update costs about one 5-second deadline plus the command
  // exchange.
  for (int i = 0; i < 9; ++i)
    stalling.push_back(std::make_unique<FakeDiscord>(dirs.runtime / fmt::format("discord-ipc-{}", i),
                                                     FakeDiscord::Handshake::Silent));
  stalling.push_back(
      std::make_unique<FakeDiscord>(dirs.runtime / "discord-ipc-9", FakeDiscord::Handshake::Trickle));
  FakeDiscord ready(dirs.runtime / "app/com.discordapp.Discord/discord-ipc-0");

  DiscordIpc client("42");
  const auto start = std::chrono::steady_clock::now();
  update_discord_activity(client, nullptr);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(ready.commands().size(), 1u);
  for (auto& fake : stalling) EXPECT_TRUE(fake->commands().empty()) << fake->path();
  // Generous: one 5-second deadline, where each peer used to cost one or more.
  EXPECT_LT(took, 15s);
}

// Asking every candidate at once keeps their order: an earlier candidate that
// answers READY after a later one is still the one taken.
TEST(DiscordIpc, AnEarlierCandidateAnsweringLaterStillComesFirst) {
  IpcDirs dirs;
  // The slow peer stays in the running while the fast one is already READY. The search waits
  // because the first candidate still in the running decides, so the slow one gets the command.
  FakeDiscord slow(dirs.runtime / "discord-ipc-0", FakeDiscord::Handshake::Trickle);
  slow.set_trickle(10ms);
  FakeDiscord fast(dirs.runtime / "discord-ipc-1");
  DiscordIpc client("42");
  update_discord_activity(client, nullptr);
  EXPECT_EQ(slow.commands().size(), 1u);
  EXPECT_TRUE(fast.commands().empty());
  EXPECT_EQ(fast.frames().size(), 1u);  // greeted, then left
}

// A command's answer has one deadline as a whole, however slowly it comes.
TEST(DiscordIpc, AnAnswerThatTricklesInIsGivenUpAfterOneDeadline) {
  IpcDirs dirs;
  FakeDiscord discord(dirs.runtime / "discord-ipc-0");
  // read_ipc_frame keeps one deadline across all its receives. The trickling answer fails once it
  // passes, and the client disconnects, even though the command itself arrived.
  discord.set_reply(FakeDiscord::Reply::Trickle);
  DiscordIpc client("42");
  const auto start = std::chrono::steady_clock::now();
  update_discord_activity(client, nullptr);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(discord.commands().size(), 1u);
  EXPECT_FALSE(client.connected());
  EXPECT_LT(took, 15s);  // generous: the answer would take over a minute
}

TEST(DiscordIpc, SocketCandidatesComeInDirectoryOrderAndAnyFileCounts) {
  IpcDirs dirs;
  const Path app = dirs.runtime / "app/com.discordapp.Discord", canary = dirs.runtime / "app/com.discordapp.DiscordCanary",
             snap = dirs.runtime / "snap.discord";
  // Files are created out of order. The expected order is runtime, Flatpak, Canary, Snap, then the
  // temporary directory, with numbers 0 to 9 inside each. "discord-ipc-10" is never tried.
  for (const Path& p : {dirs.tmp / "discord-ipc-0", snap / "discord-ipc-9", canary / "discord-ipc-2",
                        app / "discord-ipc-1", dirs.runtime / "discord-ipc-7", dirs.runtime / "discord-ipc-3",
                        dirs.runtime / "discord-ipc-10"})
    write_text(p, "");
  // A directory passes because the search only asks stat whether the path exists. stat follows the
  // dangling link and fails, so that path is skipped.
  std::filesystem::create_directories(app / "discord-ipc-4");  // a directory counts too
  std::filesystem::create_symlink(dirs.dir / "nowhere", app / "discord-ipc-5");  // a dangling link does not

  std::vector<Path> found;
  DiscordSocketCandidates search;
  for (Path p; search.next_discord_socket(p);) found.push_back(p);
  EXPECT_EQ(found, (std::vector<Path>{dirs.runtime / "discord-ipc-3", dirs.runtime / "discord-ipc-7",
                                      app / "discord-ipc-1", app / "discord-ipc-4", canary / "discord-ipc-2",
                                      snap / "discord-ipc-9", dirs.tmp / "discord-ipc-0"}));
}

TEST(DiscordIpc, AnEmptyRuntimeDirectoryMeansPathsRelativeToTheWorkingDirectory) {
  IpcDirs dirs;
  // With an empty runtime directory, the candidate path is just "discord-ipc-2", which resolves
  // against the working directory. That directory is switched to the runtime one here and restored
  // at the end, after checks that only EXPECT, so a failure cannot skip the restore.
  ScopedEnv runtime("XDG_RUNTIME_DIR", "");
  Path old = std::filesystem::current_path();
  std::filesystem::current_path(dirs.runtime);
  {
    FakeDiscord discord(dirs.runtime / "discord-ipc-2");
    DiscordSocketCandidates search;
    Path first;
    EXPECT_TRUE(search.next_discord_socket(first));
    EXPECT_EQ(first, Path("discord-ipc-2"));
    DiscordIpc client("42");
    update_discord_activity(client, nullptr);
    EXPECT_EQ(discord.commands().size(), 1u);
  }
  std::filesystem::current_path(old);
}

TEST(DiscordIpc, SocketPathsOf104BytesOrMoreAreSkipped) {
  IpcDirs dirs;
  // A runtime directory whose socket path is exactly 104 bytes long: Linux could
  // bind it, but not every system can, so the client skips it.
  std::string long_dir = dirs.runtime.string() + "/";
  // Pads the directory name so that dir + "/discord-ipc-0" is exactly 104 bytes. start_attempt
  // rejects paths of 104 bytes or more, so the search moves on to the temporary directory.
  long_dir += std::string(104 - long_dir.size() - std::string("/discord-ipc-0").size(), 'd');
  std::filesystem::create_directories(long_dir);
  ScopedEnv runtime("XDG_RUNTIME_DIR", long_dir);
  FakeDiscord too_long(Path(long_dir) / "discord-ipc-0");
  ASSERT_EQ(too_long.path().native().size(), 104u);
  FakeDiscord fits(dirs.tmp / "discord-ipc-0");

  DiscordIpc client("42");
  update_discord_activity(client, nullptr);
  EXPECT_EQ(too_long.connections(), 0);
  EXPECT_EQ(fits.commands().size(), 1u);
}

TEST(DiscordIpc, ReplyFramesUpTo1MiBAreReadAndLargerOnesDropTheConnection) {
  struct Case {
    size_t size;
    int connections_after_two_updates;
  };
  // A payload of exactly kIpcMaxPayload is read and the connection kept, so there is one
  // connection in all. One byte more makes read_ipc_frame fail, which drops the connection. The
  // second update then reconnects, giving two connections. The command is sent in both cases.
  for (Case c : {Case{kIpcMaxPayload, 1}, Case{kIpcMaxPayload + 1, 2}}) {
    SCOPED_TRACE(c.size);
    IpcDirs dirs;
    FakeDiscord discord(dirs.runtime / "discord-ipc-0");
    discord.set_reply(FakeDiscord::Reply::Sized, c.size);
    DiscordIpc client("42");
    update_discord_activity(client, nullptr);
    discord.set_reply(FakeDiscord::Reply::Ok);
    update_discord_activity(client, nullptr);
    EXPECT_EQ(discord.connections(), c.connections_after_two_updates);
    EXPECT_EQ(discord.commands().size(), 2u);
    EXPECT_TRUE(client.connected());
  }
}

TEST(DiscordIpc, ADiscordThatRestartsIsReconnectedAndTheCounterGoesOn) {
  IpcDirs dirs;
  DiscordIpc client("42");
  auto discord = std::make_unique<FakeDiscord>(dirs.runtime / "discord-ipc-0");
  update_discord_activity(client, nullptr);
  ASSERT_EQ(discord->commands().size(), 1u);

  discord.reset();
  discord = std::make_unique<FakeDiscord>(dirs.runtime / "discord-ipc-0");
  // The first fake's end of the old connection is gone, so this exchange fails and disconnects. It
  // still uses up nonce 2, because the counter moves before sending.
  update_discord_activity(client, nullptr);  // goes to the old, closed connection
  EXPECT_FALSE(client.connected());
  update_discord_activity(client, nullptr);
  ASSERT_EQ(discord->commands().size(), 1u);
  // The nonce lives in the client, so it continues at 3 after reconnecting rather than starting
  // over.
  EXPECT_EQ(discord->commands()[0]["nonce"], "3");
  EXPECT_EQ(discord->connections(), 1);
}

TEST(DiscordIpc, APeerThatClosesInsteadOfAnsweringIsDropped) {
  IpcDirs dirs;
  FakeDiscord discord(dirs.runtime / "discord-ipc-0");
  // A peer that closes makes the answer's receive fail, so the client drops the connection. The
  // next update searches again, which makes two connections.
  discord.set_reply(FakeDiscord::Reply::Close);
  DiscordIpc client("42");
  update_discord_activity(client, nullptr);
  EXPECT_FALSE(client.connected());
  discord.set_reply(FakeDiscord::Reply::Ok);
  update_discord_activity(client, nullptr);
  EXPECT_TRUE(client.connected());
  EXPECT_EQ(discord.connections(), 2);
}

TEST(DiscordIpc, DebugPrintsTheAnswerAndTheDataOfAnError) {
  IpcDirs dirs;
  // An empty value is enough, because only the variable's presence is checked.
  ScopedEnv debug("QUILLET_DEBUG", "");
  FakeDiscord discord(dirs.runtime / "discord-ipc-0");
  DiscordIpc client("42");

  set_log_sink(stderr_log_sink);  // as the front ends do
  ::testing::internal::CaptureStderr();
  update_discord_activity(client, nullptr);
  discord.set_reply(FakeDiscord::Reply::ErrorEvent);
  update_discord_activity(client, nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "quillet: discord answered ok\n"
            "quillet: discord answered ERROR\n"
            "quillet: {\"code\":4000,\"message\":\"bad\"}\n");
  // An ERROR event is only logged; the exchange itself succeeded, so the connection stays open.
  EXPECT_TRUE(client.connected());  // an ERROR answer is not a failure
}

// A socket in the shared temporary directory may belong to another user; the
// activity goes only to a Discord of our own user.
TEST(DiscordIpc, ASocketOfAnotherUserIsPassedOver) {
  // Root is needed so that the child can switch to another uid and gid.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  IpcDirs dirs;
  // Opens the scratch directories so that the unprivileged child can reach the runtime directory
  // and create its socket there.
  for (const Path& p : {dirs.dir.path(), dirs.runtime})
    std::filesystem::permissions(p, std::filesystem::perms::all);
  const Path foreign = dirs.runtime / "discord-ipc-0";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // As nobody: answer every handshake with READY.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, foreign.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) ::_exit(1);
    (void)!::write(ready[1], "x", 1);
    for (;;) {
      int c = ::accept(fd, nullptr, nullptr);
      char buffer[256];
      if (c < 0 || ::read(c, buffer, sizeof buffer) <= 0) ::_exit(0);
      std::string reply = R"({"evt":"READY"})";
      // The frame header in little-endian order: opcode 1, then a length that fits in the low byte
      // because the reply is under 256 bytes.
      char header[8] = {1, 0, 0, 0, static_cast<char>(reply.size()), 0, 0, 0};
      (void)!::write(c, header, 8);
      (void)!::write(c, reply.data(), reply.size());
    }
  }
  ::close(ready[1]);
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the other user's Discord did not start";
  // This peer sits in the temporary directory, which comes after the runtime directory in
  // candidate order. The foreign socket fails the peer-uid check before any handshake, so the
  // search reaches this one.
  FakeDiscord own(dirs.tmp / "discord-ipc-0");

  DiscordIpc client("42");
  update_discord_activity(client, nullptr);
  EXPECT_EQ(own.commands().size(), 1u);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(ready[0]);
}

}  // namespace
}  // namespace quillet
