#pragma once
// Texts from outside the program (the settings file, Roblox's answers, a
// Wexmoor path or runner name, and every message that quotes one of them)
// may be of any length, one unbroken word, or made of what the toolkit
// cannot wrap. The toolkit lays a wrapping label out at a cost that grows
// with its length, and with the square of its longest word; it never ends
// a line inside a cluster of characters that it draws as one (a letter
// and its marks, an emoji sequence, a syllable of Hangul jamo), so that a
// label asks for the width of its longest cluster whatever room it has;
// it measures a wrapping label that holds a tab wrongly (the label asks
// for more width the more height it is given); and a text of many short
// lines is as tall as its lines are many. So only an ordinary text is
// shown as it is: at most kShownCharacters characters and kShownLines
// lines, no tab, no word longer than kLongestWord and no cluster longer
// than kLongestCluster.
//
// Any other text is cut short: each of its lines (ended by any of
// Unicode's line breaks) shows on one line, its beginning ending in "…"
// where it is too long, and the whole text stays where the user can reach
// it: copying all that its label shows (Select All, then Copy) copies the
// whole text. The line breaks the toolkit draws as a box ("\v", "\f" and
// U+0085) end a line in an ordinary text too. Main thread only.

#include <cstddef>
#include <string>
#include <string_view>

#include "ui/gtk.h"

namespace quillet::ui {

// More than a message of ordinary length (one that names two addresses
// and why neither answered, say); few enough for a label to wrap quickly.
inline constexpr size_t kShownCharacters = 500;
// More than a path or an address of ordinary length.
inline constexpr size_t kLongestWord = 200;
// The most characters of a cluster: more than an emoji sequence of a family
// of four, each with a skin tone (11), few enough that the widest leaves a
// label narrower than the rows and pages it is in.
inline constexpr size_t kLongestCluster = 12;
// The lines an ordinary text has, and a text cut short shows, at most (a
// status page's description has two, each naming something from outside).
inline constexpr size_t kShownLines = 4;
// What a nul character (U+0000) of a text shows as: the toolkit reads the
// texts it is given up to their first nul, so a text would be shown cut
// there, and two names that differ only after one would look the same.
inline constexpr std::string_view kShownNul = "\u2400";  // "␀"

// Whether `text` is shown as it is: at most kShownCharacters characters
// and kShownLines lines (ended by any of Unicode's line breaks), no tab, no
// run of characters without white space longer than kLongestWord, and no
// cluster (between two places where the toolkit may end a line inside a
// word) longer than kLongestCluster. Reads no more than kShownCharacters
// characters of a text longer than that.
bool is_ordinary_text(std::string_view text);

// What a window shows of `text`: an ordinary text as it is; any other its
// first kShownLines lines, each cut to kShownCharacters characters and "…"
// where it is longer, and a last line "…" when there are more. Its lines
// are joined by "\n", whichever line break ended them in `text` ("\r\n",
// "\r", "\v", "\f", U+0085, U+2028 or U+2029). Either way each nul shows
// as kShownNul, and "\v", "\f" and U+0085 as "\n".
std::string shown_text(std::string_view text);

// shown_text for a label that can show no more than `characters` characters
// of a line (it is never wider than that many of its narrowest): the lines
// of a text that is not ordinary are cut to that many, so that laying them
// out costs no more than the label can show. An ordinary text shows as it
// is.
std::string shown_text(std::string_view text, size_t characters);

// Shows `text` in `label` as shown_text gives it (never as markup). A text
// that is not ordinary shows each line on one line, ellipsized where the
// label ends; the label is then selectable, and a copy of all it shows
// copies the whole text (copy_outside_text). An ordinary text gives the
// label back the wrapping and selectability it had.
void set_outside_text(GtkWidget* label, std::string_view text);

// set_outside_text for a label that can show no more than `characters`
// characters of a line, as shown_text(text, characters) gives them.
void set_outside_text(GtkWidget* label, std::string_view text, size_t characters);

// The same for a label whose owner has just set it to shown_text(whole)
// (an action row's subtitle, a status page's description).
void note_outside_text(GtkWidget* label, std::string_view whole);

// note_outside_text for the first label below `root` (depth first) with
// the style class `style`: a widget's own label, such as a status page's
// "description".
void note_outside_text_below(GtkWidget* root, const char* style, std::string_view whole);

// The characters of a stored text that an edit field holds at most: more
// than a path or a command line ever needs, few enough for the field to lay
// out at once.
inline constexpr size_t kEditableCharacters = 10000;
// The tabs of a stored text that an edit field holds at most: the toolkit
// places each tab at a cost that grows with the tabs before it on its line.
// As many as shown_text keeps.
inline constexpr size_t kEditableTabs = kShownLines * kShownCharacters;

// What an edit field shows of a stored text: all of it while the toolkit
// lays it out at once (at most kEditableCharacters characters and
// kEditableTabs tabs, and no cluster longer than kLongestCluster, which it
// lays out at a cost that grows with the square of its length), else
// shown_text(text); each nul as kShownNul. A user who edits that replaces
// the whole.
std::string editable_text(std::string_view text);

// `text` with each nul as kShownNul.
std::string with_shown_nuls(std::string_view text);

// Puts the whole of `text` on the clipboard of `widget`'s display, each nul
// as kShownNul, as it is shown: a text on the clipboard is read as a C
// string by the toolkit (this program's Paste JSON among its readers), so
// that a nul there would cut the text short for whoever pastes it.
void copy_outside_text(GtkWidget* widget, std::string_view text);

// The whole text behind what `label` shows (its text when it shows the
// text as it is).
std::string outside_text_of(GtkWidget* label);

// An action row's subtitle set to `text`, read as it is, by the rules
// above.
void set_row_subtitle(GtkWidget* row, std::string_view text);

}  // namespace quillet::ui
