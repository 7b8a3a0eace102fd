#pragma once
// Comparing many files with their expected SHA-256 digests on a small pool of
// threads. Files are streamed, never held whole, and the answer is the one a
// check in list order would give: the first file that differs.

#include <optional>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "base/result.h"

namespace quillet {

struct DigestCheck {
  Path path;
  std::string expected;  // the sealed digest (a wrong length never matches)
};

struct DigestFailure {
  enum class Kind {
    Differs,     // the digest differs, or the entry is no longer a regular file
    Unreadable,  // opening or reading failed; `error` holds the system's text
  };
  size_t index = 0;  // position in the checks
  Kind kind = Kind::Differs;
  std::string error;
};

// The first check, in order, whose file fails; nothing when all match.
// `threads` 0 picks a small number from the machine's processors.
std::optional<DigestFailure> first_digest_failure(const std::vector<DigestCheck>& checks,
                                                  unsigned threads = 0);

// The SHA-256 of a regular file, streamed (a symbolic link is not followed).
Result<std::string> sha256_of_file(const Path& path);

}  // namespace quillet
