// Another Quillet process that saves its settings, as a window of its own
// does: reads the edition's config.json (in the directories the environment
// names), sets the members of a JSON object over its record, and saves the
// whole record with save_config.
//
//   save_settings [--studio] <JSON object>
//
// Exits with 0 once saved; prints why and exits with 1 otherwise.
#include <cstdio>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/config.h"
#include "base/edition.h"

using namespace quillet;

int main(int argc, char** argv) {
  int first = 1;
  const bool studio = argc > 1 && std::string_view(argv[1]) == "--studio";
  if (studio) ++first;
  if (argc != first + 1) {
    std::fputs("usage: save_settings [--studio] <JSON object>\n", stderr);
    return 1;
  }
  set_edition(studio ? Edition::Studio : Edition::Player);
  const LoadedConfig loaded = read_config();
  if (loaded.unreadable) {
    std::fprintf(stderr, "%s\n", loaded.unreadable->message.c_str());
    return 1;
  }
  nlohmann::json record = nlohmann::json::parse(serialize_config(loaded.config));
  const nlohmann::json changes = nlohmann::json::parse(argv[first], nullptr, false);
  if (!changes.is_object()) {
    std::fputs("the changes are not a JSON object\n", stderr);
    return 1;
  }
  for (const auto& [name, value] : changes.items()) record[name] = value;
  auto changed = parse_config(record.dump());
  if (!changed) {
    std::fprintf(stderr, "%s\n", changed.error().message.c_str());
    return 1;
  }
  if (auto saved = save_config(*changed); !saved) {
    std::fprintf(stderr, "%s\n", saved.error().message.c_str());
    return 1;
  }
  return 0;
}
