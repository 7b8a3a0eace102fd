#pragma once
// The check of one bundle (a Contents directory) against its signature: the
// main executable's code signature, Info.plist and the resource seal, nested
// code, and every file below Contents compared with the seal.

#include <string>
#include <string_view>
#include <vector>

#include "base/fast_flags.h"
#include "base/file_io.h"
#include "base/result.h"
#include "integrity/macho.h"
#include "integrity/seal.h"

namespace quillet {

// Nested bundles are checked down to this depth; the app's Contents is 0.
inline constexpr int MAX_BUNDLE_DEPTH = 4;

inline constexpr std::string_view SEAL_PATH = "_CodeSignature/CodeResources";

// The CodeInfo of the bundle's main executable once everything matches, or the
// first difference found.
Result<CodeInfo> verify_bundle(const Path& contents, int depth);

// What the walk over a bundle's files needs besides the seal.
struct WalkContext {
  std::string executable_path;               // "MacOS/" and the executable's name
  std::vector<std::string> nested_prefixes;  // sealed nested bundles, each key + "/"
  int depth = 0;
};

// Compares every file below `contents` with the seal (added, changed, removed),
// in listing order; the first difference is the answer.
Status check_sealed_files(const Path& contents, const ResourceSeal& seal, const WalkContext& walk);

}  // namespace quillet
