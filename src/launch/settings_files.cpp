/*
 * Writes the files Roblox reads at start-up and takes a place ID from a link. write_fast_flags
 * turns a flag map into a JSON file in the app bundle, or removes that file when the map is empty.
 * rewrite_graphics_settings lists the qualifying files through next_basic_settings_file, then
 * edits each one with set_xml_value and graphics_quality_level. place_id_from_link runs
 * decode_pass until the text settles, finds the first placeId match with PCRE2 and parses its
 * digits into 64 bits.
 */
#include "launch/settings_files.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <unistd.h>

#include <cerrno>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/fast_flags.h"
#include "base/json_reader.h"
#include "base/paths.h"
#include "base/text.h"

namespace quillet {
namespace {

constexpr std::string_view kSettingsPrefix = "GlobalBasicSettings_";
constexpr std::string_view kSettingsSuffix = ".xml";

// Gives the value of one hex digit in either case, or -1, so that a non-hex character leaves the
// escape undecoded.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One pass of percent decoding over raw bytes.
std::string decode_pass(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Two characters must follow the '%': "a%4" and "100%" are copied as they stand.
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hex_value(text[i + 1]);
      int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        // For "%41" the digits give 4 * 16 + 1 = 65, the byte 'A'; the loop then steps past both
        // digits.
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// The digits of the first "placeId=" or "placeId:" match, any letter case,
// followed by Unicode decimal digits.
std::optional<std::string> first_place_id_digits(const std::string& text) {
  // With PCRE2_UCP, \d matches Unicode decimal digits as well as ASCII ones, so the caller has to
  // reject the non-ASCII ones.
  static constexpr char kPattern[] = "(?i)placeId[=:](\\d+)";
  int code = 0;
  PCRE2_SIZE offset = 0;
  std::unique_ptr<pcre2_code, decltype(&pcre2_code_free)> re(
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kPattern), PCRE2_ZERO_TERMINATED,
                    PCRE2_UTF | PCRE2_UCP, &code, &offset, nullptr),
      &pcre2_code_free);
  if (!re) std::abort();
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> match(
      pcre2_match_data_create_from_pattern(re.get(), nullptr), &pcre2_match_data_free);
  if (!match) std::abort();
  int rc = pcre2_match(re.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0,
                       match.get(), nullptr);
  // A negative code means no match; below 2, group 1 holds nothing.
  if (rc < 2) return std::nullopt;
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(match.get());
  return text.substr(ov[2], ov[3] - ov[2]);
}

}  // namespace

Path fast_flags_path(const Path& app_bundle) {
  return app_bundle / "Contents" / FAST_FLAGS_PATH;
}

Status write_fast_flags(const Path& app_bundle, const FlagMap& flags) {
  const Path target = fast_flags_path(app_bundle);
  if (flags.empty()) {
    // A file that is already gone counts as removed; any other unlink error is reported.
    if (::unlink(target.c_str()) != 0 && errno != ENOENT) return system_error(errno);
    return {};
  }
  if (auto s = create_dirs(target.parent_path()); !s) return s;
  nlohmann::json object = nlohmann::json::object();
  // nlohmann::json keeps object members sorted by name, so the file lists them in byte order
  // whatever order the map has.
  for (const auto& [name, value] : flags) object[name] = value;
  return write_file(target, dump_json(object, 2));
}

Error flags_write_error(const Error& system_error) {
  return fail("could not write the FastFlags: {}", system_error.message);
}

std::optional<Path> next_basic_settings_file(std::filesystem::directory_iterator& it) {
  const std::filesystem::directory_iterator end;
  while (it != end) {
    Path path = it->path();
    std::error_code ec;
    it.increment(ec);
    // A failed step ends the listing instead of retrying; the path already taken is still checked.
    if (ec) it = end;
    const std::string name = path.filename().string();
    // Names that are not valid UTF-8 are passed over, even with the right prefix and suffix.
    if (!is_valid_utf8(name)) continue;
    if (name.starts_with(kSettingsPrefix) && name.ends_with(kSettingsSuffix)) return path;
  }
  return std::nullopt;
}

Path roblox_settings_dir() { return prefix_home_dir() / "Library" / "Roblox"; }

uint32_t graphics_quality_level(uint8_t quality) {
  // Rounds 2.1 * quality: quality 1 gives (21 + 9) / 10 = 3, quality 10 gives 219 / 10 = 21, and
  // quality 11 gives 24, which is capped to 21.
  uint32_t level = (21u * quality + 9u) / 10u;
  return level < 21u ? level : 21u;
}

void rewrite_graphics_settings(const Path& dir, uint32_t frame_cap, uint8_t quality) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return;
  std::vector<Path> files;
  while (auto path = next_basic_settings_file(it)) files.push_back(std::move(*path));

  for (const Path& file : files) {
    auto text = read_small_file(file);
    // Unreadable files and files that are not valid UTF-8 are skipped, not rewritten.
    if (!text || !is_valid_utf8(*text)) continue;
    std::string xml = *text;
    if (frame_cap != 0) xml = set_xml_value(xml, "int", "FramerateCap", std::to_string(frame_cap));
    if (quality != 0) {
      xml = set_xml_value(xml, "token", "SavedQualityLevel", std::to_string(quality));
      xml = set_xml_value(xml, "int", "GraphicsQualityLevel",
                          std::to_string(graphics_quality_level(quality)));
    }
    // A file whose text comes out unchanged keeps its modification time; write failures are
    // ignored.
    if (xml != *text) (void)write_file(file, xml);
  }
}

void rewrite_graphics_settings(uint32_t frame_cap, uint8_t quality) {
  rewrite_graphics_settings(roblox_settings_dir(), frame_cap, quality);
}

std::string set_xml_value(std::string_view xml, std::string_view type, std::string_view setting,
                          std::string_view value) {
  // Matched literally, which is what a pattern with the name escaped matches:
  // exactly this opening tag, a content without "<", exactly this closing tag.
  const std::string open = fmt::format("<{} name=\"{}\">", type, setting);
  const std::string close = fmt::format("</{}>", type);
  // The search resumes one byte after the last candidate, so a candidate whose content holds "<"
  // does not end it.
  for (size_t at = xml.find(open); at != std::string_view::npos; at = xml.find(open, at + 1)) {
    const size_t content = at + open.size();
    const size_t stop = xml.find('<', content);
    if (stop == std::string_view::npos) break;
    // The first "<" after the content must open exactly the closing tag; otherwise this candidate
    // is passed over.
    if (xml.substr(stop, close.size()) != close) continue;
    std::string out;
    out.reserve(xml.size() + value.size());
    out.append(xml.substr(0, content));
    out.append(value);
    out.append(xml.substr(stop));
    return out;
  }
  return std::string(xml);
}

std::string percent_decode_link(std::string_view text) {
  std::string current(text);
  for (;;) {
    std::string next = lossy_utf8(decode_pass(current));
    // Stops once no "%" remains or a pass changes nothing. "%2541" takes two passes: first "%41",
    // then "A".
    if (next.find('%') == std::string::npos || next == current) return next;
    current = std::move(next);
  }
}

std::optional<uint64_t> place_id_from_link(std::string_view link) {
  const std::string decoded = percent_decode_link(link);
  auto digits = first_place_id_digits(decoded);
  if (!digits) return std::nullopt;
  uint64_t value = 0;
  for (char c : *digits) {
    // A non-ASCII digit that the pattern accepted empties the whole result; the search does not go
    // on to a later match.
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Checks before multiplying: value * 10 + digit fits only while value <= (UINT64_MAX - digit)
    // / 10.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace quillet
