#pragma once
// Regular expressions over UTF-8 text, through PCRE2. Matching is a search: a
// match anywhere in the text counts, so patterns carry their own "^" and "$".
// A compiled Regex is immutable and may be shared between threads.

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

struct pcre2_real_code_8;

namespace quillet {

class Regex {
 public:
  // Fails with the engine's description and the offset of the fault, such as
  // "missing closing parenthesis at offset 4".
  static Result<Regex> compile(std::string_view pattern);

  // True when the pattern matches anywhere in `text`. Text that is not valid
  // UTF-8, and a search the engine gives up on, count as no match.
  bool search(std::string_view text) const;

  const std::string& pattern() const { return pattern_; }

 private:
  Regex() = default;
  std::string pattern_;
  std::shared_ptr<pcre2_real_code_8> code_;
};

}  // namespace quillet
