/*
 * Joins arguments into one line and splits such a line back into arguments. Quoting leaves plain
 * ASCII words bare and wraps everything else in single quotes. The splitter is a three-state
 * machine over code points (unquoted, single and double), so it reads those quotes back literally.
 */
#include "base/shell_words.h"

#include "base/text.h"

namespace quillet {
namespace {

bool is_plain_word_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-_=./:,+@%").find(c) != std::string_view::npos;
}

}  // namespace

std::string quote_shell_word(std::string_view argument) {
  // An empty argument is never plain, so it becomes '' and survives the round trip.
  bool plain = !argument.empty();
  for (char c : argument) plain = plain && is_plain_word_char(c);
  if (plain) return std::string(argument);
  std::string out = "'";
  for (char c : argument) {
    // Nothing escapes inside single quotes, so a quote closes the span, adds an escaped quote and
    // reopens it: it's becomes 'it'\''s'.
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  out += '\'';
  return out;
}

std::string join_shell_words(const std::vector<std::string>& arguments) {
  std::string out;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) out += ' ';
    out += quote_shell_word(arguments[i]);
  }
  return out;
}

Result<std::vector<std::string>> split_shell_words(std::string_view text) {
  // Read by code points, which only valid UTF-8 has.
  const std::string repaired = is_valid_utf8(text) ? std::string() : lossy_utf8(text);
  const std::string_view line = repaired.empty() ? text : std::string_view(repaired);
  enum class Quote { None, Single, Double };
  std::vector<std::string> out;
  std::string current;
  // Set by any quote, escape or ordinary character. This lets "" give an empty argument while a
  // run of blanks gives none.
  bool started = false;
  Quote quote = Quote::None;
  size_t pos = 0;
  // A backslash takes the next character as it is; the backslash is dropped.
  auto escape = [&]() -> Status {
    if (pos >= line.size()) return fail("the line ends with a lone backslash");
    const size_t from = pos;
    // The escape takes a whole code point, so a backslash before é keeps both of its bytes.
    next_code_point(line, pos);
    current.append(line.substr(from, pos - from));
    started = true;
    return {};
  };
  while (pos < line.size()) {
    const size_t from = pos;
    const char32_t c = next_code_point(line, pos);
    const std::string_view character = line.substr(from, pos - from);
    switch (quote) {
      case Quote::Single:
        if (c == U'\'') quote = Quote::None;
        else current.append(character);
        break;
      case Quote::Double:
        if (c == U'"') quote = Quote::None;
        else if (c == U'\\') {
          if (auto escaped = escape(); !escaped) return escaped.error();
        } else current.append(character);
        break;
      case Quote::None:
        if (c == U'\'' || c == U'"') {
          quote = c == U'\'' ? Quote::Single : Quote::Double;
          // The opening mark alone starts the argument, which is how a bare pair of quotes yields
          // "".
          started = true;
        } else if (c == U'\\') {
          if (auto escaped = escape(); !escaped) return escaped.error();
        } else if (is_unicode_whitespace(c)) {
          // Only a started argument is emitted, so leading, trailing and repeated blanks add
          // nothing.
          if (started) out.push_back(std::move(current));
          current.clear();
          started = false;
        } else {
          current.append(character);
          started = true;
        }
        break;
    }
  }
  if (quote != Quote::None) return fail("a quote is not closed");
  if (started) out.push_back(std::move(current));
  return out;
}

}  // namespace quillet
