// Compiles a pattern once with PCRE2 in UTF mode and keeps the compiled code behind a shared_ptr
// freed by pcre2_code_free, so copies of a Regex share one compiled pattern. Each search creates
// its own match data and only reads the shared code.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "base/regex.h"

#include <pcre2.h>

namespace quillet {

Result<Regex> Regex::compile(std::string_view pattern) {
  int code = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* compiled =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_UTF,
                    &code, &offset, nullptr);
  if (!compiled) {
    PCRE2_UCHAR buffer[256];
    // When the engine cannot describe its own error code, a fixed message is used instead.
    if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0) return fail("bad regular expression");
    return fail("{} at offset {}", reinterpret_cast<const char*>(buffer), offset);
  }
  Regex regex;
  regex.pattern_ = std::string(pattern);
  regex.code_ = std::shared_ptr<pcre2_code>(compiled, pcre2_code_free);
  return regex;
}

bool Regex::search(std::string_view text) const {
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
      pcre2_match_data_create_from_pattern(code_.get(), nullptr), pcre2_match_data_free);
  // If the match data cannot be allocated, the search counts as no match.
  if (!data) return false;
  int rc = pcre2_match(code_.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0,
                       data.get(), nullptr);
  // Every negative code, whether no match or an engine error, counts as false.
  return rc >= 0;
}

}  // namespace quillet
