#pragma once
// Text helpers: UTF-8 checks and lossy decoding, Unicode white-space trimming,
// ASCII case folding. Texts are std::string holding UTF-8 unless a comment says
// they are raw bytes (paths, process arguments).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

bool is_valid_utf8(std::string_view bytes);

// Replaces every ill-formed sequence by U+FFFD, one replacement per maximal
// ill-formed subpart (as the Unicode standard and WHATWG decoders do).
std::string lossy_utf8(std::string_view bytes);

// Unicode's White_Space property for one code point.
bool is_unicode_whitespace(char32_t c);

// Removes Unicode white space from both ends of valid UTF-8 text.
std::string_view trim_unicode(std::string_view text);
// Removes Unicode white space from the end only.
std::string_view trim_unicode_end(std::string_view text);
// The words of valid UTF-8 text between runs of Unicode white space.
std::vector<std::string_view> split_unicode_whitespace(std::string_view text);

// One or more ASCII decimal digits whose value fits 64 bits, and nothing
// else; with LeadingPlus::Allowed a "+" may come first.
enum class LeadingPlus { Refused, Allowed };
std::optional<uint64_t> parse_decimal_u64(std::string_view text, LeadingPlus plus = LeadingPlus::Refused);

// The text with every C0 control character and DEL written out as an escape
// ("\n", "\r", "\t", otherwise "\x1b" and the like), everything else kept.
// For text from outside (answers, file contents, file names) that a terminal
// is about to show, so that it cannot move the cursor, retitle the window or
// forge lines of its own.
std::string escape_controls(std::string_view text);

// At most `max_characters` characters of UTF-8 text, for quoting text from
// outside in a message: a longer text is cut where a character begins and
// ends with "…".
std::string excerpt(std::string_view text, size_t max_characters);

std::string ascii_lower(std::string_view text);
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// Decodes the code point that starts at `pos` of valid UTF-8 text and moves
// `pos` past it.
char32_t next_code_point(std::string_view text, size_t& pos);
// Number of Unicode scalar values in valid UTF-8 text.
size_t count_code_points(std::string_view text);
// Whether valid UTF-8 text has more than `most` Unicode scalar values;
// reads no further than the one past `most`.
bool has_more_code_points_than(std::string_view text, size_t most);
void append_utf8(std::string& out, char32_t c);

}  // namespace quillet
