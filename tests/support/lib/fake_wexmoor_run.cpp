// The fake Wexmoor's `run` word: a Roblox client as the launch sees it (the
// script's format is in fake_client.h).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/lib/fake_client.h"
#include "support/lib/fake_wexmoor.h"

namespace {

using quillet::Path;
using quillet::testing::ClientStep;

// write may take only part of the text, so the loop continues. It stops without notice on an error
// or a zero-byte write, and the rest of the text is dropped.
void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

void append_line(const Path& file, const std::string& line) {
  // With O_APPEND each write lands at the file's current end, so several runs appending to
  // run.pids add lines instead of overwriting.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  write_all(fd, line);
  ::close(fd);
}

void sleep_ms(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The client log, shared by the steps and the log-script thread.
class ClientLog {
 public:
  explicit ClientLog(Path path) : path_(std::move(path)) {
    std::error_code ec;
    std::filesystem::create_directories(path_.parent_path(), ec);
    // If the directory cannot be made, the open fails too and fd_ stays -1, so every later write
    // does nothing.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }
  ~ClientLog() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Each line goes out in one write, so a reader never sees two mixed.
  void write(std::string line) {
    if (!line.ends_with('\n')) line += '\n';
    write_piece(line);
  }
  // Bytes as they are: part of a line that a later write finishes.
  void write_piece(std::string_view bytes) {
    // The lock keeps bytes from the main thread's steps and the log-script thread from mixing
    // within one write.
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) write_all(fd_, bytes);
  }

 private:
  Path path_;
  int fd_ = -1;
  std::mutex mutex_;
};

std::vector<ClientStep> default_steps(const Path& app, int window_delay_ms) {
  std::vector<ClientStep> steps = {
      {0, "out", fmt::format("wexmoor: starting {}\n", app.string())},
      {0, "err", "[client] Metal device: fake GPU\n"},
      {0, "log", "[FLog::Output] Roblox client started"},
  };
  // A negative delay leaves the window line out. Zero or more appends it after that many
  // milliseconds.
  if (window_delay_ms >= 0) steps.push_back({window_delay_ms, "out", quillet::testing::kWindowShownLine});
  return steps;
}

// Each line is "<delay> <text>". For example, "250 hi" sleeps 250 ms and then writes "hi" with a
// newline. "250+ hi" writes "hi" without one, because atoi stops at the '+'. A line with no space
// has empty text.
void play_log_script(const Path& script, ClientLog& log) {
  std::ifstream in(script);
  std::string line;
  while (std::getline(in, line)) {
    size_t blank = line.find(' ');
    std::string delay = line.substr(0, blank);
    sleep_ms(std::atoi(delay.c_str()));
    std::string text = blank == std::string::npos ? "" : line.substr(blank + 1);
    if (delay.ends_with('+')) log.write_piece(text);
    else log.write(text);
  }
}

}  // namespace

int fake_wexmoor_run(int argc, char** argv) {
  quillet::testing::fake_wexmoor_record(argc, argv);
  const Path dir = quillet::testing::fake_wexmoor_control_dir(argc > 0 ? argv[0] : nullptr);
  append_line(dir / "run.pids", fmt::format("{}\n", ::getpid()));

  nlohmann::json script = nlohmann::json::object();
  {
    std::ifstream in(dir / "run.json");
    // With exceptions off, bad JSON gives a discarded value. The next line turns that, or any
    // non-object, into an empty object, so each value() call below falls back to its default.
    if (in) script = nlohmann::json::parse(in, nullptr, false);
    if (!script.is_object()) script = nlohmann::json::object();
  }
  const Path app = argc > 2 ? argv[2] : "";
  const char* prefix = std::getenv("WEXMOOR_PREFIX");
  std::string log_name = script.value(
      "log_name", fmt::format("0.600.0.6000000_20260101T000000Z_Player_{:X}_last.log", ::getpid()));
  ClientLog log(quillet::testing::client_log_dir(prefix ? prefix : ".") / log_name);

  std::string log_script = script.value("log_script", "");
  // log_script from the script wins; the environment variable is read only when the script names
  // none.
  if (log_script.empty())
    if (const char* named = std::getenv("FAKE_CLIENT_LOG_SCRIPT")) log_script = named;
  std::thread log_player;
  // The log script plays on its own thread while the steps below run, and both write to the one
  // ClientLog.
  if (!log_script.empty()) log_player = std::thread(play_log_script, Path(log_script), std::ref(log));

  std::vector<ClientStep> steps;
  if (script.contains("steps") && script["steps"].is_array()) {
    // Each of "out", "err" and "log" present in an entry becomes its own step with the entry's
    // after_ms. So {"after_ms":100,"out":"a","err":"b"} waits 100 ms, writes a, then waits another
    // 100 ms and writes b.
    for (const auto& s : script["steps"]) {
      for (const char* stream : {"out", "err", "log"})
        if (s.contains(stream)) steps.push_back({s.value("after_ms", 0), stream, s.value(stream, "")});
    }
  } else {
    steps = default_steps(app, script.value("window_delay_ms", 0));
  }
  // Each after_ms counts from the end of the previous step, not from the start of the run.
  for (const ClientStep& step : steps) {
    sleep_ms(step.after_ms);
    if (step.stream == "log") log.write(step.text);
    else write_all(step.stream == "out" ? 1 : 2, step.text);
  }
  // The log script finishes before the hold and stay, so its whole log is written before the
  // process can end.
  if (log_player.joinable()) log_player.join();
  // A hold that no test releases (one that failed first) ends after a minute.
  if (const std::string hold = script.value("hold_until", ""); !hold.empty())
    for (int waited = 0; waited < 60000 && !std::filesystem::exists(hold); waited += 10) sleep_ms(10);
  sleep_ms(script.value("stay_ms", 0));

  if (int sig = script.value("signal", 0); sig != 0) {
    ::signal(sig, SIG_DFL);
    ::raise(sig);
  }
  return script.value("status", 0);
}
