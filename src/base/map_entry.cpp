/*
 * Turns flag lines typed as "Name=Value" or "Name: Value" into a name and a JSON value, and turns
 * those values back into text for display. Environment lines are split as "NAME=value", and a
 * pasted JSON object is taken as a whole map of flags. Invalid UTF-8 passes through lossy_utf8, so
 * every saved name and value is UTF-8. A pasted object is refused when one of its values nests
 * deeper than config.json's reader would read back.
 */
#include "base/map_entry.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "base/json_reader.h"
#include "base/text.h"

namespace quillet {
namespace {

bool has_white_space(std::string_view text) {
  for (size_t pos = 0; pos < text.size();)
    if (is_unicode_whitespace(next_code_point(text, pos))) return true;
  return false;
}

// An optionally signed run of decimal digits that fits a signed 64-bit integer.
std::optional<int64_t> parse_flag_integer(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  const auto magnitude = parse_decimal_u64(text);
  if (!magnitude) return std::nullopt;
  constexpr uint64_t max = std::numeric_limits<int64_t>::max();
  if (negative) {
    // The negative range reaches one past the positive one: "-9223372036854775808" gives max + 1,
    // which is returned as the minimum directly, because negating it as int64_t would overflow.
    if (*magnitude > max + 1) return std::nullopt;
    return *magnitude == max + 1 ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(*magnitude);
  }
  if (*magnitude > max) return std::nullopt;
  return static_cast<int64_t>(*magnitude);
}

// config.json's reader takes arrays and objects nested 127 levels deep, the
// file's own object the first. A flag's value stands inside `flags`, at the
// third level, so it may nest 125 levels of its own.
constexpr int kMaxFlagValueNesting = 125;

// How deep arrays and objects nest in `value`: 0 for a plain value. The
// reader that made the value bounds the recursion.
int nesting(const nlohmann::json& value) {
  if (!value.is_structured()) return 0;
  int deepest = 0;
  // For example, [[1], 2] gives 2: the inner array counts 1, and the outer one adds 1.
  for (const auto& member : value) deepest = std::max(deepest, nesting(member));
  return deepest + 1;
}

nlohmann::json flag_value(std::string_view text) {
  // A quoted value keeps its inside as written, so "\"true\"" stays the string true. A lone quote
  // is too short and falls through to the other cases.
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
    return std::string(text.substr(1, text.size() - 2));
  if (equals_ignoring_ascii_case(text, "true")) return true;
  if (equals_ignoring_ascii_case(text, "false")) return false;
  // Signed integers become numbers, so "+7" gives 7. "12.5" and "0x10" stay strings.
  if (auto number = parse_flag_integer(text)) return *number;
  return std::string(text);
}

}  // namespace

Result<std::pair<std::string, nlohmann::json>> parse_flag_entry(std::string_view line_text) {
  const std::string repaired = is_valid_utf8(line_text) ? std::string(line_text) : lossy_utf8(line_text);
  const std::string_view line = repaired;
  // The first '=' or ':' splits the line, so "a:b=c" gives the name a and the value "b=c".
  const size_t split = line.find_first_of("=:");
  if (split == std::string_view::npos) return fail("Write it as Name=Value");

  std::string_view name = trim_unicode(line.substr(0, split));
  while (!name.empty() && name.front() == '"') name.remove_prefix(1);
  while (!name.empty() && name.back() == '"') name.remove_suffix(1);
  name = trim_unicode(name);
  if (name.empty() || has_white_space(name)) return fail("Write it as Name=Value");

  std::string_view value = trim_unicode(line.substr(split + 1));
  while (!value.empty() && value.back() == ',') value.remove_suffix(1);
  value = trim_unicode(value);
  return std::pair{std::string(name), flag_value(value)};
}

std::string flag_value_text(const nlohmann::json& value) {
  // Strings are quoted but not escaped, in the same form that parse_flag_entry reads back.
  if (value.is_string()) return fmt::format("\"{}\"", value.get_ref<const std::string&>());
  return dump_compact(value);
}

Result<std::pair<std::string, std::string>> parse_env_entry(std::string_view line) {
  // Only the name is trimmed; the value keeps its blanks and any further '='.
  const size_t split = line.find('=');
  if (split == std::string_view::npos) return fail("Write it as NAME=value");
  const std::string before = lossy_utf8(line.substr(0, split));
  const std::string name(trim_unicode(before));
  if (name.empty()) return fail("Write it as NAME=value");
  return std::pair{name, lossy_utf8(line.substr(split + 1))};
}

Result<FlagMap> parse_flag_object(std::string_view text) {
  const std::string repaired = lossy_utf8(text);
  auto value = parse_json(trim_unicode(repaired));
  if (!value) return fail("that is not JSON: {}", value.error().message);
  if (!value->is_object()) return fail("that is not a list of flags");
  FlagMap flags;
  for (auto& [name, member] : value->items()) {
    if (nesting(member) > kMaxFlagValueNesting) return fail("the value of {} is nested too deeply to be saved", name);
    flags[name] = std::move(member);
  }
  return flags;
}

}  // namespace quillet
