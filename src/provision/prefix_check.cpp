/*
 * Judges the state of the prefix only from the text that Wexmoor's prefix subcommands print.
 * check_prefix first runs info; a prefix that is not current is updated only when that is allowed,
 * and it must read as current afterwards. Then verify runs. When allowed, a failure whose "entries
 * checked:" line counts only missing entries is repaired once and verified again. Any other
 * failure becomes an error carrying that line, or the whole trimmed output when no such line
 * exists.
 */
#include "provision/prefix_check.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "provision/prefix_commands.h"

namespace quillet {
namespace {

// The lines of `text`, split at line feeds, a carriage return before one dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  // Empty text gives no lines, and a final line feed adds no empty line, because the loop stops
  // once the text is used up.
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A carriage return is dropped only when a line feed follows it; a lone "\r" at the very end
    // stays on the last line.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// True when the verification's "entries checked:" line counts missing
// entries only: "N what" pieces separated by ",", every count but the
// (last) "missing" one 0, and that one above 0.
bool only_files_missing(std::string_view output) {
  constexpr std::string_view kMarker = "entries checked:";
  for (std::string_view line : lines_of(output)) {
    size_t at = line.find(kMarker);
    // Only the first line that holds the marker is judged; later ones are never read.
    if (at == std::string_view::npos) continue;
    std::string_view rest = line.substr(at + kMarker.size());
    uint64_t missing = 0;
    for (;;) {
      size_t comma = rest.find(',');
      // A trailing comma leaves an empty piece, which has fewer than two words and fails, as in "0
      // changed, 0 added, 3 missing,".
      std::vector<std::string_view> words = split_unicode_whitespace(rest.substr(0, comma));
      if (words.size() < 2) return false;
      // "+2" is accepted, but "-3", "3.0" and values past the unsigned 64-bit range fail the whole
      // line.
      auto count = parse_decimal_u64(words[0], LeadingPlus::Allowed);
      if (!count) return false;
      // A repeated "missing" keeps the last count, so "3 missing, 0 missing" ends at 0 and is not
      // a missing-only result.
      if (words[1] == "missing") missing = *count;
      else if (*count != 0) return false;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    return missing > 0;
  }
  return false;
}

Error files_changed(std::string_view output) {
  // The whole trimmed output is the fallback detail when no line mentions entries checked.
  std::string_view detail = trim_unicode(output);
  for (std::string_view line : lines_of(output)) {
    // The colon is not required here, so "entries checked 3 missing" is still chosen as the detail
    // even though only_files_missing rejects it.
    if (line.find("entries checked") != std::string_view::npos) {
      detail = trim_unicode(line);
      break;
    }
  }
  return fail("the Wexmoor prefix's system files were changed ({})", detail);
}

}  // namespace

Result<bool> prefix_is_current(const Path& wexmoor) {
  auto info = run_prefix_command(wexmoor, "info");
  if (!info) return info.error();
  for (std::string_view line : lines_of(info->text))
    if (line.starts_with("pinned:") && trim_unicode_end(line).ends_with("up to date")) return true;
  return false;
}

Status check_prefix(const Path& wexmoor, bool allow_update) {
  auto current = prefix_is_current(wexmoor);
  if (!current) return current.error();
  if (!*current) {
    if (!allow_update) return fail("the Wexmoor prefix needs an update; close Roblox and try again");
    auto update = run_prefix_command(wexmoor, "update");
    if (!update) return update.error();
    bool updated = false;
    // A failed update is not checked again; a successful one must also read as current, or its
    // output becomes the error.
    if (update->success) {
      auto again = prefix_is_current(wexmoor);
      if (!again) return again.error();
      updated = *again;
    }
    if (!updated)
      return fail("the Wexmoor prefix is not on the base this Wexmoor pins: {}", trim_unicode(update->text));
  }

  auto verify = run_prefix_command(wexmoor, "verify");
  if (!verify) return verify.error();
  if (verify->success) return {};
  // Without allow_update, even a missing-only failure is reported as changed files.
  if (!allow_update || !only_files_missing(verify->text)) return files_changed(verify->text);

  if (auto repaired = repair_prefix(wexmoor); !repaired) return repaired;
  auto again = run_prefix_command(wexmoor, "verify");
  if (!again) return again.error();
  if (again->success) return {};
  // A second failed verification is final; the repair is never tried twice.
  return files_changed(again->text);
}

}  // namespace quillet
