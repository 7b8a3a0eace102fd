#pragma once
// Diagnostic lines of the library code, such as the game session's
// QUILLET_DEBUG lines. Library code never prints: it hands each line to the
// sink that the front end installed before starting any thread. Without a
// sink the lines go nowhere. Safe to call from any thread.

#include <string_view>

namespace quillet {

using LogSink = void (*)(std::string_view line);

void set_log_sink(LogSink sink);
void log_line(std::string_view line);

// The front ends' sink: "{program}: {line}" and a newline on standard error.
void stderr_log_sink(std::string_view line);

}  // namespace quillet
