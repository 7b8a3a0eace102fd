#include "support/ui/toolkit_log.h"

#include <glib.h>

#include <array>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillet::testing::ui {
namespace {

// Messages known to be harmless on this platform, by log domain and the
// start of the text: only what the platform itself says, never a fault of
// ours. Every window test run under Xvfb here logs none, so there are none.
struct Harmless {
  std::string_view domain;
  std::string_view starts;
};
constexpr std::array<Harmless, 0> kHarmless{};

bool harmless(std::string_view domain, std::string_view message) {
  for (const Harmless& h : kHarmless)
    if (domain == h.domain && message.starts_with(h.starts)) return true;
  return false;
}

std::mutex mutex;
std::vector<std::string> recorded;  // guarded by mutex

std::vector<std::string> take_recorded() {
  std::lock_guard lock(mutex);
  return std::exchange(recorded, {});
}

std::string_view field_text(const GLogField& field) {
  if (!field.value) return {};
  const char* text = static_cast<const char*>(field.value);
  return field.length < 0 ? std::string_view(text) : std::string_view(text, static_cast<size_t>(field.length));
}

GLogWriterOutput write_log(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
  const bool warning = level & G_LOG_LEVEL_WARNING;
  if (warning || (level & G_LOG_LEVEL_CRITICAL)) {
    std::string_view domain, message;
    for (gsize i = 0; i < count; ++i) {
      const std::string_view key = fields[i].key;
      if (key == "GLIB_DOMAIN") domain = field_text(fields[i]);
      else if (key == "MESSAGE") message = field_text(fields[i]);
    }
    if (!harmless(domain, message)) {
      std::string line = domain.empty() ? std::string("** ") : std::string(domain) + "-";
      line += warning ? "WARNING: " : "CRITICAL: ";
      line += message;
      std::lock_guard lock(mutex);
      recorded.push_back(std::move(line));
    }
  }
  return g_log_writer_default(level, fields, count, nullptr);
}

std::string lines(const std::vector<std::string>& messages) {
  std::string out;
  for (const std::string& message : messages) out += "\n  " + message;
  return out;
}

class ToolkitWarningCheck : public ::testing::EmptyTestEventListener {
  // The running test is still the current one in both: a failure added here
  // is that test's.
  void OnTestStart(const ::testing::TestInfo&) override {
    if (auto before = take_recorded(); !before.empty())
      ADD_FAILURE() << "the toolkit logged before this test began:" << lines(before);
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    if (auto during = take_recorded(); !during.empty())
      ADD_FAILURE() << "the toolkit logged during this test:" << lines(during);
  }
};

}  // namespace

void record_toolkit_warnings() { g_log_set_writer_func(write_log, nullptr, nullptr); }

::testing::TestEventListener* new_toolkit_warning_check() { return new ToolkitWarningCheck; }

}  // namespace quillet::testing::ui
