#include "ui/outside_text.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <utility>
#include <vector>

#include "base/text.h"

namespace quillet::ui {
namespace {

constexpr const char* kCutKey = "quillet-outside-text";

// What a label that has shown a text other than as it is keeps: the whole
// text while it shows one so (cut short, or with a nul or a line break
// shown as shown_text shows them), and how the label was before it first
// showed a text cut short.
struct Cut {
  std::string whole;
  bool kept = false;  // `whole` is the text the label stands for now
  bool cut = false;
  bool wrap = false;
  bool selectable = false;
  PangoEllipsizeMode ellipsize = PANGO_ELLIPSIZE_NONE;
};

Cut* cut_of(GtkWidget* label) { return static_cast<Cut*>(g_object_get_data(G_OBJECT(label), kCutKey)); }

// Where the label's ellipsis begins (a byte offset into its text), or the
// text's length when the label shows it to its end. The toolkit treats the
// ellipsis as one character: a selection that reaches into it ends where it
// begins or where the text ends.
int shown_end(GtkLabel* label) {
  PangoLayout* layout = gtk_label_get_layout(label);
  const auto end = static_cast<int>(std::string_view(gtk_label_get_text(label)).size());
  if (!pango_layout_is_ellipsized(layout)) return end;
  int ellipsis = end;
  PangoLayoutIter* iter = pango_layout_get_iter(layout);
  do {
    const PangoLayoutRun* run = pango_layout_iter_get_run_readonly(iter);
    if (run && (run->item->analysis.flags & PANGO_ANALYSIS_FLAG_IS_ELLIPSIS)) {
      ellipsis = run->item->offset;
      break;
    }
  } while (pango_layout_iter_next_run(iter));
  pango_layout_iter_free(iter);
  return ellipsis;
}

// A copy of all that the label shows copies the whole text: the label's own
// copy has put the selection on the clipboard, and this replaces it.
void copy_whole(GtkLabel* label, gpointer) {
  const Cut* state = cut_of(GTK_WIDGET(label));
  if (!state || !state->kept) return;
  int start = 0, end = 0;
  if (!gtk_label_get_selection_bounds(label, &start, &end) || start != 0) return;
  const char* text = gtk_label_get_text(label);
  if (g_utf8_offset_to_pointer(text, end) - text < shown_end(label)) return;
  copy_outside_text(GTK_WIDGET(label), state->whole);
}

Cut& cut_state(GtkWidget* label) {
  if (Cut* state = cut_of(label)) return *state;
  GtkLabel* l = GTK_LABEL(label);
  auto* state = new Cut{{}, false, false, static_cast<bool>(gtk_label_get_wrap(l)),
                        static_cast<bool>(gtk_label_get_selectable(l)), gtk_label_get_ellipsize(l)};
  g_object_set_data_full(G_OBJECT(label), kCutKey, state, +[](gpointer data) { delete static_cast<Cut*>(data); });
  g_signal_connect_after(label, "copy-clipboard", G_CALLBACK(copy_whole), nullptr);
  return *state;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The characters of each word, counted where they begin.
size_t longest_word(std::string_view text) {
  size_t longest = 0, word = 0;
  for (char c : text) {
    if (is_space(c)) word = 0;
    else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) longest = std::max(longest, ++word);
  }
  return longest;
}

// Whether the toolkit lays out more than `most` characters of `text` as
// one: between two places where it may end a line inside a word. Reads
// the whole text, through the toolkit's own breaks unless it is ASCII
// (whose clusters are its characters and "\r\n"): for texts known to be
// short.
bool has_longer_cluster(std::string_view text, size_t most) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    const size_t longest = text.empty() ? 0 : text.find("\r\n") != std::string_view::npos ? 2 : 1;
    return longest > most;
  }
  const auto length = static_cast<int>(text.size());
  // Counted as the toolkit reads them, a nul character among them.
  const auto characters = static_cast<int>(count_code_points(text));
  std::vector<PangoLogAttr> attrs(characters + 1);
  pango_get_log_attrs(text.data(), length, -1, pango_language_get_default(), attrs.data(), characters + 1);
  int since = 0;
  for (int i = 1; i <= characters; ++i) {
    if (!attrs[i].is_char_break) continue;
    if (static_cast<size_t>(i - since) > most) return true;
    since = i;
  }
  return false;
}

// Unicode's mandatory line breaks in a text, found left to right: "\n",
// "\r\n" (one), "\r", "\v", "\f", U+0085, U+2028 and U+2029. A text may be
// megabytes long and hold none: the bytes that begin one are each searched
// for with memchr, as fast as "\n" alone, and each one's next place is kept
// until the search has passed it. Where one of them only begins another
// character (a text of "…" has one at every step), the bytes after it are
// read one by one for a while.
class LineBreaks {
 public:
  explicit LineBreaks(std::string_view text) : text_(text) {}

  // Where the line that starts at `start` ends, and where the next one
  // starts: at the first line break, or at the text's end, the next start
  // then past it.
  std::pair<size_t, size_t> line_at(size_t start) {
    for (size_t from = start;;) {
      size_t at = std::string_view::npos;
      for (size_t lead = 0; lead < std::size(kLeads); ++lead) at = std::min(at, next_of(lead, from));
      if (at == std::string_view::npos) return {text_.size(), text_.size() + 1};
      // None of the leads comes before `at`: until a search starts again,
      // the bytes after it are read here.
      const size_t until = std::min(text_.size(), at + kReadOneByOne);
      for (from = at; from < until; ++from) {
        if (const size_t length = break_length(from)) return {from, from + length};
      }
    }
  }

 private:
  static constexpr char kLeads[] = {'\n', '\r', '\v', '\f', '\xC2', '\xE2'};
  static constexpr size_t kReadOneByOne = 256;

  // The length of the line break at `at`, 0 when none is there.
  size_t break_length(size_t at) const {
    const std::string_view rest = text_.substr(at);
    switch (rest[0]) {
      case '\r': return rest.starts_with("\r\n") ? 2 : 1;
      case '\n':
      case '\v':
      case '\f': return 1;
      case '\xC2': return rest.starts_with("\xC2\x85") ? 2 : 0;  // U+0085
      case '\xE2': return rest.starts_with("\u2028") || rest.starts_with("\u2029") ? 3 : 0;
      default: return 0;
    }
  }

  // Where the byte kLeads[lead] is next, at `from` or after it.
  size_t next_of(size_t lead, size_t from) {
    size_t& next = next_[lead];
    if (next == kUnsought || (next != std::string_view::npos && next < from)) {
      const void* found = from < text_.size() ? std::memchr(text_.data() + from, kLeads[lead], text_.size() - from)
                                              : nullptr;
      next = found ? static_cast<size_t>(static_cast<const char*>(found) - text_.data()) : std::string_view::npos;
    }
    return next;
  }

  static constexpr size_t kUnsought = std::string_view::npos - 1;
  std::string_view text_;
  size_t next_[std::size(kLeads)] = {kUnsought, kUnsought, kUnsought, kUnsought, kUnsought, kUnsought};
};

// Whether `text` has more than `most` lines, ended by any of the line
// breaks LineBreaks finds. Reads no further than the break that begins the
// line past `most`.
bool has_more_lines_than(std::string_view text, size_t most) {
  LineBreaks breaks(text);
  size_t lines = 1;
  for (size_t start = breaks.line_at(0).second; start <= text.size(); start = breaks.line_at(start).second)
    if (++lines > most) return true;
  return false;
}

// An ordinary text as a label shows it: each nul as kShownNul, and each of
// the line breaks that the toolkit draws as a box rather than starts a
// line at ("\v", "\f" and U+0085) as "\n", as a text cut short shows them.
std::string ordinary_shown(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\0') {
      shown += kShownNul;
    } else if (text[i] == '\v' || text[i] == '\f') {
      shown += '\n';
    } else if (text.substr(i).starts_with("\u0085")) {
      shown += '\n';
      ++i;
    } else {
      shown += text[i];
    }
  }
  return shown;
}

}  // namespace

std::string with_shown_nuls(std::string_view text) {
  std::string shown;
  for (size_t from = 0;;) {
    const size_t nul = text.find('\0', from);
    shown.append(text.substr(from, nul - from));
    if (nul == std::string_view::npos) return shown;
    shown += kShownNul;
    from = nul + 1;
  }
}

void copy_outside_text(GtkWidget* widget, std::string_view text) {
  gdk_clipboard_set_text(gtk_widget_get_clipboard(widget), with_shown_nuls(text).c_str());
}

bool is_ordinary_text(std::string_view text) {
  // The characters first: the rest reads a text known to be short.
  return !has_more_code_points_than(text, kShownCharacters) && text.find('\t') == std::string_view::npos &&
         longest_word(text) <= kLongestWord && !has_more_lines_than(text, kShownLines) &&
         !has_longer_cluster(text, kLongestCluster);
}

std::string shown_text(std::string_view text) { return shown_text(text, kShownCharacters); }

std::string shown_text(std::string_view text, size_t characters) {
  if (is_ordinary_text(text)) return ordinary_shown(text);
  characters = std::min(characters, kShownCharacters);
  std::string shown;
  LineBreaks breaks(text);
  size_t lines = 0, start = 0;
  for (; start <= text.size() && lines < kShownLines; ++lines) {
    const auto [end, next] = breaks.line_at(start);
    if (lines > 0) shown += '\n';
    shown += with_shown_nuls(excerpt(text.substr(start, end - start), characters));
    start = next;
  }
  if (start <= text.size()) shown += "\n…";
  return shown;
}

std::string editable_text(std::string_view text) {
  const bool quick = !has_more_code_points_than(text, kEditableCharacters) &&
                     static_cast<size_t>(std::count(text.begin(), text.end(), '\t')) <= kEditableTabs &&
                     !has_longer_cluster(text, kLongestCluster);
  return quick ? with_shown_nuls(text) : shown_text(text);
}

void note_outside_text(GtkWidget* label, std::string_view whole) {
  const bool cut = !is_ordinary_text(whole);
  // An ordinary text is short: its shown form costs nothing.
  const bool kept = cut || ordinary_shown(whole) != whole;
  if (!kept && !cut_of(label)) return;
  Cut& state = cut_state(label);
  state.kept = kept;
  state.whole = kept ? std::string(whole) : std::string();
  GtkLabel* l = GTK_LABEL(label);
  if (cut) {
    if (state.cut) return;
    state.cut = true;
    gtk_label_set_wrap(l, FALSE);
    gtk_label_set_ellipsize(l, PANGO_ELLIPSIZE_END);
    gtk_label_set_selectable(l, TRUE);
    return;
  }
  if (!state.cut) return;
  state.cut = false;
  gtk_label_set_wrap(l, state.wrap);
  gtk_label_set_ellipsize(l, state.ellipsize);
  gtk_label_set_selectable(l, state.selectable);
}

void set_outside_text(GtkWidget* label, std::string_view text) { set_outside_text(label, text, kShownCharacters); }

void set_outside_text(GtkWidget* label, std::string_view text, size_t characters) {
  const std::string shown = shown_text(text, characters);
  // Setting a label's text lays it out anew, even the same text.
  if (shown != gtk_label_get_text(GTK_LABEL(label)) || gtk_label_get_use_markup(GTK_LABEL(label)))
    gtk_label_set_text(GTK_LABEL(label), shown.c_str());
  note_outside_text(label, text);
}

std::string outside_text_of(GtkWidget* label) {
  const Cut* state = cut_of(label);
  return state && state->kept ? state->whole : std::string(gtk_label_get_text(GTK_LABEL(label)));
}

void note_outside_text_below(GtkWidget* root, const char* style, std::string_view whole) {
  std::function<GtkWidget*(GtkWidget*)> find = [&](GtkWidget* widget) -> GtkWidget* {
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
      if (GTK_IS_LABEL(child) && gtk_widget_has_css_class(child, style)) return child;
      if (GtkWidget* found = find(child)) return found;
    }
    return nullptr;
  };
  if (GtkWidget* label = find(root)) note_outside_text(label, whole);
}

void set_row_subtitle(GtkWidget* row, std::string_view text) {
  adw_action_row_set_subtitle(ADW_ACTION_ROW(row), shown_text(text).c_str());
  note_outside_text_below(row, "subtitle", text);
}

}  // namespace quillet::ui
