#include "base/log.h"

#include <atomic>

#include <fmt/format.h>

#include "base/edition.h"
#include "base/text.h"

namespace quillet {
namespace {
std::atomic<LogSink> installed{nullptr};
}  // namespace

void set_log_sink(LogSink sink) { installed.store(sink); }

void log_line(std::string_view line) {
  if (LogSink sink = installed.load()) sink(line);
}

// The lines carry Discord's answers and texts from the client's log.
void stderr_log_sink(std::string_view line) {
  fmt::print(stderr, "{}: {}\n", program_name(), escape_controls(line));
}

}  // namespace quillet
