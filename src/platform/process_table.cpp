/*
 * Splits NUL-separated argument data into texts: "sh\0-c\0\0echo hi\0" gives sh, -c and echo hi,
 * and a last piece without a final NUL is kept too.
 */
#include "platform/process_table.h"

#include "base/text.h"

namespace quillet {

std::vector<std::string> split_arguments(std::string_view data) {
  std::vector<std::string> out;
  while (!data.empty()) {
    std::size_t end = data.find('\0');
    std::string_view piece = data.substr(0, end);
    if (!piece.empty()) out.push_back(lossy_utf8(piece));
    if (end == std::string_view::npos) break;
    data.remove_prefix(end + 1);
  }
  return out;
}

}  // namespace quillet
