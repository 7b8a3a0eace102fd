// Seeds for the seal's parser: CodeResources of a small bundle as Apple's tool
// writes it, in XML and binary, with every kind of files2 entry.
#include "seeds.h"
#include "support/lib/bundle_builder.h"

namespace {

using namespace quillet::testing;

SealRecipe small_seal() {
  SealRecipe spec;
  spec.files = {
      {.key = "Resources/AppIcon.icns", .hash = std::string(20, 'a'), .hash2 = std::string(32, 'A')},
      {.key = "Resources/en.lproj/InfoPlist.strings", .hash2 = std::string(32, 'L'), .optional = true},
      {.key = "Resources/fonts", .symlink = "content/fonts"},
      {.key = "Frameworks/libHelper.dylib", .cdhash = std::string(20, 'C')},
      {.key = "Resources/old", .hash = std::string(20, 'o'), .not_dictionary = true},
  };
  return spec;
}

}  // namespace

QUILLET_FUZZ_SEEDS(fuzz_parse_code_resources) {
  SealRecipe xml = small_seal();
  SealRecipe binary = small_seal();
  binary.binary = true;
  SealRecipe rules_only;
  rules_only.rules = {{"^(a|b)+$", 3.5, true}, {"[", 1}, {"^x", std::nullopt, false, false, false, true}};
  return {write_code_resources(xml), write_code_resources(binary), write_code_resources(rules_only)};
}
