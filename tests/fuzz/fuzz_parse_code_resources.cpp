// The resource seal's parser (libplist behind our depth and size guard, PCRE2
// for the rules) on any bytes, and the rules of what parses applied to its own
// keys and to paths of an app's usual shape.
#include <cstdint>

#include "integrity/seal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto seal = quillet::parse_code_resources(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!seal) return 0;
  static const char* const paths[] = {"Info.plist", "Resources/en.lproj/locversion.plist",
                                      "MacOS/RobloxPlayer", "Resources/.DS_Store", ""};
  for (const char* path : paths) (void)quillet::rule_omits(seal->rules2, path);
  size_t keys = 0;
  for (const auto& [key, entry] : seal->files2) {
    if (++keys > 16) break;
    (void)quillet::rule_omits(seal->rules2, key);
    (void)seal->find(key);
  }
  return 0;
}
