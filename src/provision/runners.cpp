/*
 * Finds runner builds by reading a small TOML-like description in each subfolder of two runner
 * folders, then ranks them. RunnerSearch walks the folders from runner_folders in order. It keeps
 * one RunnerDirListing at a time, pulls parsed runners from it, and drops those whose executable
 * is not a regular file. parse_runner_description reads only top-level key = value lines, using
 * parse_toml_string for strings, version_from_tag for the tag and parse_installed for the install
 * time. list_runners drains the search and stable-sorts the result with runner_sorts_before.
 */
#include "provision/runners.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <utility>

#include "base/paths.h"
#include "base/text.h"

namespace quillet {
namespace {

// A null pointer, an empty value and a relative value all count as not absolute.
bool is_absolute_value(const char* value) { return value && value[0] == '/'; }

Path home_or_root() {
  const char* home = std::getenv("HOME");
  // With HOME unset, paths fall back to the root, such as "/.local/share".
  return Path(home ? home : "/");
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `digits` hexadecimal digits at `pos` as a Unicode scalar value.
std::optional<char32_t> read_code_point(std::string_view text, size_t pos, size_t digits) {
  if (text.size() - pos < digits) return std::nullopt;
  uint32_t value = 0;
  for (size_t i = 0; i < digits; ++i) {
    int d = hex_value(text[pos + i]);
    if (d < 0) return std::nullopt;
    value = value * 16 + static_cast<uint32_t>(d);
  }
  // Surrogate code points and values above U+10FFFF are not Unicode scalar values, so append_utf8
  // never sees them.
  if ((value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return std::nullopt;
  return static_cast<char32_t>(value);
}

// value[0] is the opening quote checked by parse_toml_string, so the scan starts at 1 and returns
// at the first unescaped quote, ignoring anything after it.
std::optional<std::string> parse_basic_string(std::string_view value) {
  std::string out;
  for (size_t i = 1; i < value.size();) {
    // Up to the next quotation mark or backslash at once: a name may be
    // megabytes long.
    const size_t special = std::min(value.find_first_of("\"\\", i), value.size());
    out.append(value.substr(i, special - i));
    i = special;
    if (i == value.size()) break;
    if (value[i] == '"') return out;
    // A backslash as the last character leaves the escape unfinished.
    if (i + 1 >= value.size()) return std::nullopt;
    char escaped = value[i + 1];
    i += 2;
    switch (escaped) {
      case 'b': out += '\b'; break;
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'f': out += '\f'; break;
      case 'r': out += '\r'; break;
      case 'u':
      case 'U': {
        size_t digits = escaped == 'u' ? 4 : 8;
        auto code_point = read_code_point(value, i, digits);
        if (!code_point) return std::nullopt;
        append_utf8(out, *code_point);
        i += digits;
        break;
      }
      // Any other escaped character stands for itself: "\q" gives "q" and "\\"" gives a quote, so
      // a string ending in \" has no closing quote.
      default: out += escaped; break;
    }
  }
  return std::nullopt;  // no closing quote
}

// A decimal i64 with an optional sign; 0 for anything else.
int64_t parse_installed(std::string_view value) {
  // from_chars accepts a leading '-' but not '+', so '+' is stripped here by hand; "+-1" is then
  // refused, giving 0, instead of reading as -1.
  if (!value.empty() && value[0] == '+') {
    value.remove_prefix(1);
    if (!value.empty() && value[0] == '-') return 0;
  }
  int64_t out = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), out);
  // Overflow sets errc::result_out_of_range, so "9223372036854775808" gives 0, and trailing text
  // such as ".5" fails the end check.
  if (ec != std::errc() || end != value.data() + value.size()) return 0;
  return out;
}

}  // namespace

Path pommel_host_data_dir() {
  const char* host = std::getenv("HOST_XDG_DATA_HOME");
  // A set but relative or empty HOST_XDG_DATA_HOME skips XDG_DATA_HOME and goes straight to HOME.
  if (is_absolute_value(host)) return Path(host);
  if (!host && !in_flatpak()) return xdg_base_dir("XDG_DATA_HOME", ".local/share");
  return home_or_root() / ".local/share";
}

std::vector<RunnerFolder> runner_folders() {
  return {
      {pommel_host_data_dir() / "pommel/runners", false},
      {home_or_root() / ".var/app" / std::string(POMMEL_FLATPAK_ID) / "data" / "pommel/runners",
       true},
  };
}

std::optional<std::string> parse_toml_string(std::string_view value) {
  if (value.empty()) return std::nullopt;
  // Only the first character picks the string form; surrounding blanks must already be trimmed.
  if (value[0] == '"') return parse_basic_string(value);
  if (value[0] == '\'') {
    size_t close = value.find('\'', 1);
    if (close == std::string_view::npos) return std::nullopt;
    // Literal strings have no escapes, so 'C:\raw\n' keeps its backslashes.
    return std::string(value.substr(1, close - 1));
  }
  return std::nullopt;
}

std::optional<std::vector<uint64_t>> version_from_tag(std::string_view tag) {
  while (!tag.empty() && tag[0] == 'v') tag.remove_prefix(1);
  // Cut before splitting: "v1.2.3-rc.1" becomes "1.2.3", then {1, 2, 3}.
  tag = tag.substr(0, tag.find_first_of("-+"));
  std::vector<uint64_t> version;
  for (;;) {
    size_t dot = tag.find('.');
    std::string_view piece = tag.substr(0, dot);
    uint64_t number = 0;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), number);
    // An empty piece rejects "1..2", "1.2." and ".1"; unsigned from_chars rejects a sign, and a
    // value above UINT64_MAX is out of range.
    if (piece.empty() || ec != std::errc() || end != piece.data() + piece.size())
      return std::nullopt;
    version.push_back(number);
    if (dot == std::string_view::npos) break;
    tag.remove_prefix(dot + 1);
  }
  return version;
}

std::optional<Runner> parse_runner_description(std::string_view text, const Path& runner_dir,
                                               bool from_flatpak) {
  std::optional<std::string> name, kind, tag, executable;
  int64_t installed = 0;
  while (!text.empty()) {
    size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    // CR is stripped only before a newline; the last line without a newline keeps it until
    // trimming.
    if (newline != std::string_view::npos && !line.empty() && line.back() == '\r')
      line.remove_suffix(1);

    std::string_view trimmed = trim_unicode(line);
    // The check uses the trimmed line, so an indented header also ends the scan; keys after it,
    // executable included, are never read.
    if (!trimmed.empty() && trimmed[0] == '[') break;  // a table: the top level is over
    // Splitting at the first '=' leaves later '=' in the value, so name = "a=b" reads as a=b.
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = trim_unicode(line.substr(0, eq));
    std::string_view value = trim_unicode(line.substr(eq + 1));
    // Each occurrence overwrites the last, so a later malformed value resets the key to nothing
    // even after a valid one.
    if (key == "name") name = parse_toml_string(value);
    else if (key == "kind") kind = parse_toml_string(value);
    else if (key == "tag") tag = parse_toml_string(value);
    else if (key == "executable") executable = parse_toml_string(value);
    else if (key == "installed") installed = parse_installed(value);
  }
  if (!executable) return std::nullopt;

  Runner runner;
  runner.executable = runner_dir / *executable;  // an absolute path replaces the folder
  // An empty name counts as missing; the folder name is converted with lossy_utf8 so the label is
  // always UTF-8.
  runner.label = name && !name->empty() ? std::move(*name) : lossy_utf8(runner_dir.filename().native());
  runner.version = tag ? version_from_tag(*tag) : std::nullopt;
  runner.installed = installed;
  runner.from_flatpak = from_flatpak;
  // An absent kind compares unequal, so custom is false.
  runner.custom = kind == "custom";
  return runner;
}

// Returns false for equal runners, which the sorts need for a strict ordering.
bool runner_sorts_before(const Runner& a, const Runner& b) {
  if (a.custom != b.custom) return !a.custom;
  if (a.version != b.version) {
    // Exactly one side has a version here, and that side sorts first.
    if (!a.version || !b.version) return a.version.has_value();
    return *a.version > *b.version;  // element by element; a longer list wins a tie
  }
  if (a.installed != b.installed) return a.installed > b.installed;
  if (a.from_flatpak != b.from_flatpak) return !a.from_flatpak;
  return a.label < b.label;
}

// dir_ is built from folder_.path, so folder_ must stay declared before dir_. If opendir fails,
// dir_ stays null and the listing is empty.
RunnerDirListing::RunnerDirListing(RunnerFolder folder)
    : folder_(std::move(folder)), dir_(::opendir(folder_.path.c_str())) {}

RunnerDirListing::~RunnerDirListing() {
  if (dir_) ::closedir(dir_);
}

std::optional<Runner> RunnerDirListing::read_runner_dir() {
  if (!dir_) return std::nullopt;
  // Entries come in the directory's own order. A dot entry, an unreadable or non-UTF-8
  // description, or one that does not parse moves on to the next entry instead of ending the
  // listing.
  while (const dirent* entry = ::readdir(dir_)) {
    std::string name = lossy_utf8(entry->d_name);
    if (name.starts_with('.')) continue;
    Path runner_dir = folder_.path / entry->d_name;
    auto text = read_small_file(runner_dir / "runner.toml");
    if (!text || !is_valid_utf8(*text)) continue;
    if (auto runner = parse_runner_description(*text, runner_dir, folder_.from_flatpak))
      return runner;
  }
  return std::nullopt;
}

RunnerSearch::RunnerSearch() : folders_(runner_folders()) {}

std::optional<Runner> RunnerSearch::next_runner() {
  for (;;) {
    if (!listing_) {
      if (next_folder_ == folders_.size()) return std::nullopt;
      listing_.emplace(folders_[next_folder_++]);
    }
    // Runners whose executable is missing or not a regular file are dropped here, after parsing.
    while (auto runner = listing_->read_runner_dir())
      if (quillet::is_regular_file(runner->executable)) return runner;
    // An exhausted or unopened listing is closed before the next folder is opened, so at most one
    // directory handle is held.
    listing_.reset();
  }
}

std::vector<Runner> list_runners() {
  std::vector<Runner> runners;
  RunnerSearch search;
  while (auto runner = search.next_runner()) runners.push_back(std::move(*runner));
  // Stable sorting keeps discovery order among equals: the first folder's runners come before the
  // second's, and within a folder readdir order holds.
  std::stable_sort(runners.begin(), runners.end(), runner_sorts_before);
  return runners;
}

}  // namespace quillet
