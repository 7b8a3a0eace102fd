/*
 * Drives the fake's client mode from the test side: script_fake_client turns a ClientScript into
 * the run.json the fake reads, and the other helpers read back the pid list the fake appends to or
 * create the file a held client waits for.
 */
#include "support/lib/fake_client.h"

#include <sstream>

#include <nlohmann/json.hpp>

#include "base/paths.h"

namespace quillet::testing {

void script_fake_client(const FakeWexmoor& fake, const ClientScript& script) {
  // The timing and exit fields are always written, while steps, log_name, log_script and
  // hold_until are added only when set, so the fake keeps its own defaults for those.
  nlohmann::json j = {{"window_delay_ms", script.window_delay_ms},
                      {"stay_ms", script.stay_ms},
                      {"status", script.status},
                      {"signal", script.signal}};
  if (!script.steps.empty()) {
    j["steps"] = nlohmann::json::array();
    // Each step becomes an object whose stream name is the key of its text, e.g. {"after_ms": 250,
    // "err": "x"}.
    for (const ClientStep& step : script.steps)
      j["steps"].push_back({{"after_ms", step.after_ms}, {step.stream, step.text}});
  }
  if (!script.log_name.empty()) j["log_name"] = script.log_name;
  if (script.log_script) j["log_script"] = script.log_script->string();
  if (script.hold_until) j["hold_until"] = script.hold_until->string();
  write_text(fake.dir() / "run.json", j.dump());
}

void release_client(const Path& hold) { write_text(hold, ""); }

std::vector<int> fake_client_pids(const FakeWexmoor& fake) {
  std::vector<int> pids;
  // The pids are whitespace-separated integers; reading stops at the end or at the first token
  // that is not one.
  std::istringstream in(read_text(fake.dir() / "run.pids"));
  int pid;
  while (in >> pid) pids.push_back(pid);
  return pids;
}

Path client_log_dir(const Path& prefix) {
  // The user name the program itself picks for the prefix's home.
  return prefix / "root/Users" / prefix_home_dir().filename() / "Library/Logs/Roblox";
}

}  // namespace quillet::testing
