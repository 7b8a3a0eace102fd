#pragma once
// Texts from outside the program (the settings file, Roblox's answers, a
// Wexmoor path or runner name, and every message that quotes one of them)
// may be of any length, and one unbroken word. The toolkit lays a wrapping
// label out at a cost that grows with the square of its longest word, and
// even a one-line label at a cost that grows with its whole length, so a
// window shows at most kShownCharacters characters of such a text.
//
// A text that is cut short shows on one line, ending in "…", and stays
// whole where the user can reach it: copying all that its label shows
// (Select All, then Copy) copies the whole text. Ordinary texts show as
// they are, wrapping where their label wraps. Main thread only.

#include <cstddef>
#include <string>
#include <string_view>

#include "ui/gtk.h"

namespace quillet::ui {

// More than a message or a name of ordinary length; few enough for a label
// to lay out quickly even as one word.
inline constexpr size_t kShownCharacters = 200;

// What a window shows of `text`: all of it when it has at most
// kShownCharacters characters, else its first kShownCharacters characters
// and "…".
std::string shown_text(std::string_view text);

// Shows `text` in `label` as it is (never as markup). A text cut short
// shows on one line, ellipsized where the label ends; the label is then
// selectable, and a copy of all it shows copies the whole text. A text
// shown whole gives the label back the wrapping and selectability it had.
void set_outside_text(GtkWidget* label, std::string_view text);

// The same for a label whose text its owner has just set to
// shown_text(whole) (an action row's subtitle, say): marks it cut short or
// not.
void note_outside_text(GtkWidget* label, std::string_view whole);

// The whole text behind what `label` shows (its text when it is not cut).
std::string outside_text_of(GtkWidget* label);

// An action row's subtitle set to `text`, read as it is, by the rules
// above.
void set_row_subtitle(GtkWidget* row, std::string_view text);

}  // namespace quillet::ui
