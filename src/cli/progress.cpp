#include <cmath>
#include <cstdio>

#include <fmt/format.h>

#include "base/text.h"
#include "cli/cli.h"

namespace quillet {

void print_cli_progress(std::string_view text, std::optional<double> fraction) {
  if (fraction) {
    long percent = std::lround(*fraction * 100.0);
    fmt::print(stderr, "\r{} {:>3}%   ", escape_controls(text), percent);
  } else {
    fmt::print(stderr, "{}\n", escape_controls(text));
  }
  std::fflush(stderr);
}

}  // namespace quillet
