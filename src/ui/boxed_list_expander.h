#pragma once
// A row of a boxed list view (ui/boxed_list_view.h) that opens and closes as
// libadwaita's expander row does, looks like one and reads like one, at a
// small part of its cost: a list view makes rows for some 200 items around
// the ones in view at once, and most of them are never opened.
//
// Its header is a row as boxed_list_view_row_new makes it, laid out as an
// expander row's header: a title and a subtitle, the suffixes the owner
// adds, and the expander's arrow. The header takes the focus before its
// controls and opens or closes the row with a click, Enter or Space; a
// screen reader reads it by its title, described by its subtitle, and hears
// whether it is expanded. The rows inside (preferences rows) are shown below
// it in a nested list while the row is expanded; the owner adds them, when
// the row is first expanded if it likes ("notify::expanded" tells when the
// row opens or closes). Main thread only.

#include <cstddef>
#include <string_view>

#include "ui/gtk.h"

namespace quillet::ui {

// A closed row with empty labels.
GtkWidget* boxed_list_expander_new();

bool is_boxed_list_expander(GtkWidget* widget);

// The header, which takes the focus.
GtkWidget* boxed_list_expander_header(GtkWidget* row);

// The title's and the subtitle's labels, for the owner to set; either is
// hidden while it is empty. The title wraps as an action row's does; the
// subtitle is a short note, on one line.
GtkWidget* boxed_list_expander_title(GtkWidget* row);
GtkWidget* boxed_list_expander_subtitle(GtkWidget* row);

// The characters of a line that the title shows at most: as many as fill
// the widest row (kBoxedListWidest pixels, ui/boxed_list_view.h) with the
// narrowest letters of an interface font, about 3 pixels wide.
inline constexpr size_t kExpanderTitleCharacters = 200;

// Sets the title to `text`, a text from outside, by the rules for those
// (ui/outside_text.h); a text cut short shows at most
// kExpanderTitleCharacters characters of each line, all that the row can
// show, so that it costs no more to lay out than a name that fills the row.
void boxed_list_expander_set_title(GtkWidget* row, std::string_view text);

// Places `widget` at the end of the header, before the arrow.
void boxed_list_expander_add_suffix(GtkWidget* row, GtkWidget* widget);

// Places `inner`, a preferences row, at the end of the nested list.
void boxed_list_expander_add_row(GtkWidget* row, GtkWidget* inner);

bool boxed_list_expander_get_expanded(GtkWidget* row);

// Opens or closes the row. With `animate` the rows inside slide in or out
// as after a click; without, the row shows the state at once (a row bound
// to another item of the list, say). Either way "notify::expanded" follows
// a change, before the rows inside are shown.
void boxed_list_expander_set_expanded(GtkWidget* row, bool expanded, bool animate);

}  // namespace quillet::ui
