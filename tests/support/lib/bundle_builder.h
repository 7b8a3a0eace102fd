#pragma once
// Test app bundles: resource seals (_CodeSignature/CodeResources) written the
// way Apple's signing tool writes them, with files2 entries carrying hash2,
// symlink, cdhash and optional, and rules2 shaped like Apple's default rules.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_io.h"

namespace quillet::testing {

// One entry of rules2.
struct SealRule {
  std::string pattern;
  std::optional<double> weight;
  bool omit = false;
  bool optional = false;
  bool nested = false;
  bool plain_true = false;  // written as the boolean true instead of a dictionary
};

// The rules Apple's tool seals an application with (rules2).
std::vector<SealRule> apple_default_rules();

// One entry of files2. With none of the fields set the entry is an empty
// dictionary; `not_dictionary` writes the SHA-1 as bare data instead.
struct SealFile {
  std::string key;
  std::optional<std::string> hash = {};     // SHA-1, 20 bytes
  std::optional<std::string> hash2 = {};    // SHA-256, 32 bytes
  std::optional<std::string> symlink = {};
  std::optional<std::string> cdhash = {};   // 20 bytes
  bool optional = false;
  bool not_dictionary = false;
};

struct SealSpec {
  std::vector<SealFile> files;
  std::vector<SealRule> rules = apple_default_rules();
  bool binary = false;  // a binary property list instead of XML

  SealFile* find(std::string_view key);
};

// The property list bytes of a seal (with the legacy files and rules
// dictionaries Apple's tool also writes).
std::string write_code_resources(const SealSpec& spec);

// Seals what lies below `contents` as a signer does: every file that the rules
// do not omit, except the main executable and the seal itself, in sorted
// order; files of nested code (keys of `nested`, sealed by their cdhash) are
// not listed one by one. Optional rules mark their files optional.
SealSpec seal_contents(const Path& contents, std::string_view executable_path,
                       const std::map<std::string, std::string>& nested = {},
                       std::vector<SealRule> rules = apple_default_rules());

std::string sha1_of(std::string_view bytes);
std::string sha256_of(std::string_view bytes);

}  // namespace quillet::testing
