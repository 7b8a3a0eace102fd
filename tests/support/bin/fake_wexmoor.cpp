// A stand-in for the Wexmoor runtime (see support/lib/fake_wexmoor.h).
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/file_io.h"
#include "support/lib/fake_wexmoor.h"

// Takes over every invocation whose first argument is "run", before any recording or argument
// check.
int fake_wexmoor_run(int argc, char** argv);

namespace {

using quillet::Path;
using quillet::testing::FakeAnswer;

// The number of this run among the runs of `word`, counting from 1.
int next_run_number(const Path& dir, std::string_view word) {
  // Each command word has its own counter file in the control directory. A missing file starts at
  // 1, and so does text that atoi reads as 0. For example, the second create finds "1", returns 2
  // and writes "2".
  Path counter = dir / (std::string(word) + ".count");
  int n = 1;
  if (auto text = quillet::read_file(counter)) n = std::atoi(text->c_str()) + 1;
  (void)quillet::write_file(counter, std::to_string(n));
  return n;
}

// The JSON file gives only status and signal, each 0 when absent. The output and error text come
// from sibling files with the same stem and the extensions .out and .err, and each is empty when
// its file is missing. A missing or invalid JSON file yields nothing, so the caller falls back.
std::optional<FakeAnswer> read_answer(const Path& file) {
  auto text = quillet::read_file(file);
  if (!text) return std::nullopt;
  auto j = nlohmann::json::parse(*text, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  FakeAnswer a;
  auto raw = [](const Path& path) {
    auto bytes = quillet::read_file(path);
    return bytes ? *bytes : std::string();
  };
  a.out = raw(Path(file).replace_extension("out"));
  a.err = raw(Path(file).replace_extension("err"));
  a.status = j.value("status", 0);
  a.signal = j.value("signal", 0);
  return a;
}

// The answer used when no control file replaces it. Any other word fails with status 2.
FakeAnswer default_answer(std::string_view word, const Path& prefix) {
  if (word == "create") return {"created the prefix at " + prefix.string() + "\n", "", 0, 0};
  if (word == "info")
    return {"prefix: " + prefix.string() + "\n" + std::string(quillet::testing::kFakeInfoCurrent), "", 0, 0};
  if (word == "update") return {"the prefix is on its pinned base\n", "", 0, 0};
  if (word == "verify") return {std::string(quillet::testing::kFakeVerifyClean), "", 0, 0};
  if (word == "repair") return {"put back the prefix's system files\n", "", 0, 0};
  return {"", "wexmoor: unknown prefix command\n", 2, 0};
}

// Loops over partial writes and stops silently at the first error or zero-byte write.
void write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]) == "run") return fake_wexmoor_run(argc, argv);
  // Called before the usage check, so it also sees calls that end with status 2.
  quillet::testing::fake_wexmoor_record(argc, argv);
  if (argc != 4 || std::string_view(argv[1]) != "prefix") {
    std::fputs("usage: wexmoor prefix create|info|update|verify|repair <prefix>\n", stderr);
    return 2;
  }
  const std::string word = argv[2];
  const Path prefix = argv[3];
  const Path dir = quillet::testing::fake_wexmoor_control_dir(argv[0]);
  // Answers are chosen in order: a file for this numbered run (create.2.json on the second
  // create), then the word's general file (create.json), then the default.
  const int n = next_run_number(dir, word);
  FakeAnswer answer = default_answer(word, prefix);
  if (auto a = read_answer(dir / (word + "." + std::to_string(n) + ".json"))) answer = *a;
  else if (auto b = read_answer(dir / (word + ".json"))) answer = *b;

  // Only a create that answers with success makes prefix/root. An answer with a nonzero status or
  // signal leaves the directory absent.
  if (word == "create" && answer.status == 0 && answer.signal == 0) {
    if (auto s = quillet::create_dirs(prefix / "root"); !s) {
      std::fprintf(stderr, "wexmoor: %s\n", s.error().message.c_str());
      return 1;
    }
  }
  write_all(1, answer.out);
  write_all(2, answer.err);
  // The text is written before the signal is raised, so the caller still receives it. Restoring
  // SIG_DFL first means an inherited ignore or handler cannot stop the signal from ending the
  // process.
  if (answer.signal != 0) {
    ::signal(answer.signal, SIG_DFL);
    ::raise(answer.signal);
  }
  return answer.status;
}
