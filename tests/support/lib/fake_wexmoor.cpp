/*
 * Both sides of the fake program. The test side puts a symlink to the fake in a directory, writes
 * per-word answer files there and parses the calls.jsonl log back into FakeCall records. The fake
 * side, fake_wexmoor_record, finds that control directory from FAKE_WEXMOOR_DIR or from its own
 * invoked path and appends one JSON line per run with its arguments, environment and the kind of
 * its standard input.
 */
#include "support/lib/fake_wexmoor.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "platform/spawn.h"
#include "support/test_env.h"

namespace quillet::testing {
namespace {

// Character devices are compared with /dev/null by device number, so a redirect from /dev/null
// reads "null"; sockets are reported as "pipe" like FIFOs, and a failing fstat means fd 0 is
// closed.
std::string describe_stdin() {
  struct stat in;
  if (::fstat(0, &in) != 0) return "closed";
  if (S_ISCHR(in.st_mode)) {
    struct stat null;
    if (::stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) && null.st_rdev == in.st_rdev)
      return "null";
    return ::isatty(0) ? "tty" : "other";
  }
  if (S_ISFIFO(in.st_mode)) return "pipe";
  if (S_ISREG(in.st_mode)) return "file";
  if (S_ISSOCK(in.st_mode)) return "pipe";
  return "other";
}

Path answer_file(const Path& dir, std::string_view word, int n) {
  // fmt rather than string concatenation, which GCC 12 misreads at -O3.
  return dir / (n > 0 ? fmt::format("{}.{}.json", word, n) : fmt::format("{}.json", word));
}

}  // namespace

std::string fake_wexmoor_program() { return test_program("fake_wexmoor"); }

FakeWexmoor::FakeWexmoor() : owned_dir_(std::make_unique<TempDir>()), path_(owned_dir_->path() / "wexmoor") {
  // The fake is run under this symlink's path, so it records into the directory holding the
  // symlink unless FAKE_WEXMOOR_DIR names another.
  std::filesystem::create_symlink(fake_wexmoor_program(), path_);
}

// Parent directories are created so a test may place the fake anywhere.
FakeWexmoor::FakeWexmoor(const Path& path) : path_(path) {
  std::filesystem::create_directories(path.parent_path());
  std::filesystem::create_symlink(fake_wexmoor_program(), path_);
}

FakeWexmoor::~FakeWexmoor() = default;

void FakeWexmoor::answer(std::string_view word, const FakeAnswer& answer, int n) const {
  const Path file = answer_file(dir(), word, n);
  // The texts are kept apart as raw bytes: a test may answer with any bytes.
  write_text(Path(file).replace_extension("out"), answer.out);
  write_text(Path(file).replace_extension("err"), answer.err);
  // The .json file holds only status and signal; the texts sit beside it as .out and .err with the
  // same stem.
  write_text(file, nlohmann::json({{"status", answer.status}, {"signal", answer.signal}}).dump());
}

std::vector<FakeCall> FakeWexmoor::calls() const {
  std::vector<FakeCall> out;
  std::string text = read_text(dir() / "calls.jsonl");
  size_t start = 0;
  // Lines that do not parse are skipped, such as a partly written last record; missing members
  // default to empty values.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    auto j = nlohmann::json::parse(text.substr(start, end - start), nullptr, false);
    start = end + 1;
    if (j.is_discarded()) continue;
    FakeCall call;
    call.args = j.value("args", std::vector<std::string>{});
    call.env = j.value("env", std::map<std::string, std::string>{});
    call.stdin_kind = j.value("stdin", std::string());
    out.push_back(std::move(call));
  }
  return out;
}

// The second argument of each "prefix" call, in call order; calls with fewer than two arguments
// are skipped.
std::vector<std::string> FakeWexmoor::prefix_words() const {
  std::vector<std::string> words;
  for (const FakeCall& call : calls())
    if (call.args.size() >= 2 && call.args[0] == "prefix") words.push_back(call.args[1]);
  return words;
}

Path fake_wexmoor_control_dir(const char* argv0) {
  // An empty value counts as unset.
  if (const char* dir = std::getenv("FAKE_WEXMOOR_DIR"); dir && *dir) return dir;
  Path self = argv0 ? argv0 : "";
  // A bare program name with no directory part falls back to the current directory.
  return self.has_parent_path() ? self.parent_path() : Path(".");
}

void fake_wexmoor_record(int argc, char** argv) {
  nlohmann::json record;
  record["args"] = nlohmann::json::array();
  // Arguments go through lossy_utf8, and dump uses the replace handler, so invalid UTF-8 in
  // arguments or environment cannot make the record fail.
  for (int i = 1; i < argc; ++i) record["args"].push_back(lossy_utf8(argv[i]));
  nlohmann::json env = nlohmann::json::object();
  for (const std::string& entry : current_environment()) {
    size_t eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  record["env"] = std::move(env);
  record["stdin"] = describe_stdin();
  std::string line = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  Path log = fake_wexmoor_control_dir(argc > 0 ? argv[0] : nullptr) / "calls.jsonl";
  // O_APPEND places each write at the end of the log; if open fails, the run is not recorded.
  int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // One write per record, so records of runs that overlap don't interleave.
  ssize_t written = ::write(fd, line.data(), line.size());
  (void)written;
  ::close(fd);
}

}  // namespace quillet::testing
