#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "base/text.h"
#include "cli/cli.h"

namespace quillet {
namespace {

// What the open progress line shows; a download reports every block it
// writes, and most reports would print the same line again.
struct ShownLine {
  std::mutex mutex;
  bool open = false;
  std::string text;
  long percent = 0;
};

ShownLine& shown() {
  static ShownLine line;
  return line;
}

}  // namespace

void print_cli_progress(std::string_view text, std::optional<double> fraction) {
  ShownLine& line = shown();
  std::lock_guard lock(line.mutex);
  if (fraction) {
    const long percent = std::lround(*fraction * 100.0);
    if (line.open && line.percent == percent && line.text == text) return;
    line.open = true;
    line.text = text;
    line.percent = percent;
    fmt::print(stderr, "\r{} {:>3}%   ", escape_controls(text), percent);
  } else {
    line.open = false;
    fmt::print(stderr, "{}\n", escape_controls(text));
  }
  std::fflush(stderr);
}

}  // namespace quillet
