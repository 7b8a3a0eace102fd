#pragma once
// Argument lists written as one line, the way a shell splits a command line:
// Studio's extra launch arguments are edited this way. Pure functions, valid
// UTF-8 in and out.
//
// The notation, the same for both directions:
//   - outside quotation marks, Unicode white space separates arguments;
//   - '...' takes everything between the marks literally;
//   - "..." takes everything literally except a backslash, which takes the
//     next character literally;
//   - outside quotation marks a backslash takes the next character literally;
//   - quoted and unquoted pieces that touch form one argument, and a pair of
//     quotation marks with nothing between them is an empty argument.

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quillet {

// One argument as a word: unchanged when it is not empty and holds only ASCII
// letters, digits and "-_=./:,+@%"; otherwise between single quotation marks,
// each ' inside written as '\'' ("" gives '').
std::string quote_shell_word(std::string_view argument);

// The words of the arguments joined by one blank; "" for none.
std::string join_shell_words(const std::vector<std::string>& arguments);

// The arguments of a line. Fails with "a quote is not closed" or "the line
// ends with a lone backslash". A blank line gives no arguments.
Result<std::vector<std::string>> split_shell_words(std::string_view line);

}  // namespace quillet
