/*
 * Helps GTK window tests: runs the default main context until a condition holds or a time limit
 * passes, searches widget trees depth-first by name, label, title or type, and reads back what the
 * toolkit shows and what a screen reader would be told. The checks answer with a string that is
 * empty when all holds and otherwise lists what is wrong, so a test can print it. TestApplication
 * registers an application and destroys its windows afterwards; run_until_released runs it under a
 * time limit. Script attaches its steps to a timeout source, so they advance only while the body
 * it runs keeps iterating the default main context.
 */
#include "support/ui/harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "base/edition.h"
#include "base/text.h"
#include "ui/outside_text.h"
#include "ui/widgets.h"

namespace quillet::testing::ui {
namespace {

using Clock = std::chrono::steady_clock;

// Pre-order, depth-first. With first_only, a matching widget's children are not visited and the
// walk stops at the first match, so `out` holds at most one widget; otherwise every match is
// collected, descendants of matches included.
void visit(GtkWidget* widget, const std::function<bool(GtkWidget*)>& match, std::vector<GtkWidget*>& out,
           bool first_only) {
  if (match(widget)) {
    out.push_back(widget);
    if (first_only) return;
  }
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
    visit(child, match, out, first_only);
    if (first_only && !out.empty()) return;
  }
}

}  // namespace

// One non-blocking iteration per turn, with a 5 ms sleep only when nothing was dispatched, so an
// idle loop does not spin. `done` is checked before the deadline, so it is tested at least once;
// false means the limit passed first.
bool iterate_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(5ms);
  }
  return true;
}

// `done` never holds, so this always runs to the deadline.
void iterate_for(std::chrono::milliseconds duration) {
  iterate_until([] { return false; }, duration);
}

GtkWidget* find(GtkWidget* root, const std::function<bool(GtkWidget*)>& match) {
  std::vector<GtkWidget*> out;
  // A null root finds nothing and gives nullptr.
  if (root) visit(root, match, out, true);
  return out.empty() ? nullptr : out.front();
}

std::vector<GtkWidget*> find_all(GtkWidget* root, const std::function<bool(GtkWidget*)>& match) {
  std::vector<GtkWidget*> out;
  if (root) visit(root, match, out, false);
  return out;
}

GtkWidget* find_named(GtkWidget* root, std::string_view name) {
  return find(root, [&](GtkWidget* w) { return gtk_widget_get_name(w) == name; });
}

// Only a label set on the button itself counts; a button whose content is a custom child has none
// and never matches.
GtkWidget* find_button(GtkWidget* root, std::string_view label) {
  return find(root, [&](GtkWidget* w) {
    if (!GTK_IS_BUTTON(w)) return false;
    const char* text = gtk_button_get_label(GTK_BUTTON(w));
    return text && text == label;
  });
}

GtkWidget* find_label(GtkWidget* root, std::string_view text) {
  // Compares the label's text, not its markup.
  return find(root, [&](GtkWidget* w) { return GTK_IS_LABEL(w) && label_text(w) == text; });
}

GtkWidget* find_row(GtkWidget* root, std::string_view title) {
  return find(root, [&](GtkWidget* w) {
    if (!ADW_IS_PREFERENCES_ROW(w)) return false;
    const char* text = adw_preferences_row_get_title(ADW_PREFERENCES_ROW(w));
    return text && text == title;
  });
}

// Group titles must match exactly, like row titles; an untitled group never matches.
GtkWidget* find_group(GtkWidget* root, std::string_view title) {
  return find(root, [&](GtkWidget* w) {
    if (!ADW_IS_PREFERENCES_GROUP(w)) return false;
    const char* text = adw_preferences_group_get_title(ADW_PREFERENCES_GROUP(w));
    return text && text == title;
  });
}

GtkWidget* find_of_type(GtkWidget* root, GType type) {
  return find(root, [&](GtkWidget* w) { return G_TYPE_CHECK_INSTANCE_TYPE(w, type); });
}

GtkWidget* view_stack_page(GtkWidget* root, const char* name) {
  // Only the first view stack in depth-first order is searched.
  GtkWidget* stack = find_of_type(root, ADW_TYPE_VIEW_STACK);
  return stack ? adw_view_stack_get_child_by_name(ADW_VIEW_STACK(stack), name) : nullptr;
}

void click(GtkWidget* button) {
  // The signal is still emitted after the failure, and handlers run whatever the sensitivity, so
  // the test goes on from the click.
  EXPECT_TRUE(sensitive(button)) << "clicked an insensitive button";
  g_signal_emit_by_name(button, "clicked");
}

std::string label_text(GtkWidget* label) { return quillet::ui::text_of(gtk_label_get_text(GTK_LABEL(label))); }

std::string accessible_label_is(GtkWidget* widget, const std::string& label) {
  const std::string heard = heard_name(widget).text;
  // Empty when the heard name matches exactly, so EXPECT_EQ(…, "") shows the actual name on
  // failure.
  return heard == label ? "" : fmt::format("heard as '{}'", heard);
}

namespace {

// The widget's own label, when it has one (the empty text is one).
std::optional<std::string> own_label(GtkWidget* widget) {
  // Tells an unset label (nullopt) from one set to the empty text.
  if (!gtk_test_accessible_has_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL)) return std::nullopt;
  return accessible_text(widget, GTK_ACCESSIBLE_PROPERTY_LABEL);
}

// The widgets `widget` is labelled by, in order. The test backend tells
// them only as it prints them, each "TypeName<address>", run together;
// they are looked up among the widgets of its window as printed the same
// way. One that is not there gives a null entry.
std::vector<GtkWidget*> labelled_by(GtkWidget* widget) {
  // With no expected value, the check returns the relation as the backend prints it; "undefined"
  // means the relation is unset.
  char* printed = gtk_test_accessible_check_relation(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_RELATION_LABELLED_BY,
                                                     nullptr);
  const std::string relation = printed ? printed : "";
  g_free(printed);
  if (relation.empty() || relation == "undefined") return {};
  // Climbs to the topmost widget, so only widgets of the same tree can be found; any other gives a
  // null entry.
  GtkWidget* top = widget;
  while (gtk_widget_get_parent(top)) top = gtk_widget_get_parent(top);
  // The transparent comparator lets the string_view pieces below be looked up without copying
  // them.
  std::map<std::string, GtkWidget*, std::less<>> by_print;
  for (GtkWidget* w : find_all(top, [](GtkWidget*) { return true; })) {
    // Built in the format the backend prints, type name and pointer, so the keys match the printed
    // relation.
    char* print = g_strdup_printf("%s<%p>", G_OBJECT_TYPE_NAME(w), static_cast<void*>(w));
    by_print.emplace(print, w);
    g_free(print);
  }
  std::vector<GtkWidget*> out;
  for (size_t start = 0; start < relation.size();) {
    // Each piece runs up to and including the next '>'; when none is left, find gives npos and the
    // piece takes the rest. "GtkLabel<0x1>GtkImage<0x2>" splits into "GtkLabel<0x1>" and
    // "GtkImage<0x2>".
    const size_t end = std::min(relation.find('>', start), relation.size() - 1) + 1;
    const auto found = by_print.find(std::string_view(relation).substr(start, end - start));
    out.push_back(found == by_print.end() ? nullptr : found->second);
    start = end;
  }
  return out;
}

// Whether GTK names a widget of this role by its type when nothing else names it.
bool named_by_type_when_nameless(GtkWidget* widget) {
  const GtkAccessibleRole role = gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(widget));
  // Groups and list items stay nameless instead.
  return role != GTK_ACCESSIBLE_ROLE_GROUP && role != GTK_ACCESSIBLE_ROLE_LIST_ITEM;
}

}  // namespace

// Order: the widget's own label, then the own label of each widget it is labelled by. A labelling
// widget without a label gives its type name only while nothing has been heard yet, and the
// widget's own type name is the last resort. Own label "Save" plus a labelling label "File" gives
// "Save File", with both flags set.
HeardName heard_name(GtkWidget* widget) {
  HeardName heard;
  std::vector<std::string> names;
  if (auto label = own_label(widget)) {
    names.push_back(*label);
    heard.own_label = true;
  }
  for (GtkWidget* other : labelled_by(widget)) {
    if (!other) {
      names.push_back("(a widget outside the window)");
      continue;
    }
    if (auto label = own_label(other)) {
      names.push_back(*label);
      heard.labelled_by = true;
    } else if (names.empty() && named_by_type_when_nameless(other)) {
      names.push_back(G_OBJECT_TYPE_NAME(other));
    }
  }
  if (names.empty() && named_by_type_when_nameless(widget)) names.push_back(G_OBJECT_TYPE_NAME(widget));
  // Joined with single spaces and no leading space.
  for (size_t i = 0; i < names.size(); ++i) heard.text += (i ? " " : "") + names[i];
  return heard;
}

std::string clipboard_text() {
  struct Read {
    bool done = false;
    std::string text;
  } read;
  // The read completes only through the main loop, so the result is waited for by iterating below,
  // not by blocking.
  gdk_clipboard_read_text_async(
      gdk_display_get_clipboard(gdk_display_get_default()), nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* read = static_cast<Read*>(data);
        char* text = gdk_clipboard_read_text_finish(GDK_CLIPBOARD(source), result, nullptr);
        read->text = quillet::ui::text_of(text);
        g_free(text);
        read->done = true;
      },
      &read);
  // A failure is recorded when the limit passes; whatever text has been read by then is returned.
  EXPECT_TRUE(iterate_until([&] { return read.done; }));
  return read.text;
}

std::string copy_all_of(GtkWidget* label) {
  // A known text first, so that if the copy is activated but puts nothing on the clipboard, the
  // result shows this and not an earlier test's clipboard.
  gdk_clipboard_set_text(gdk_display_get_clipboard(gdk_display_get_default()), "before the copy");
  const bool selectable = gtk_label_get_selectable(GTK_LABEL(label));
  // 0 to -1 selects the whole text.
  gtk_label_select_region(GTK_LABEL(label), 0, -1);
  // Copy is there only for a selectable label with a selection.
  if (!selectable || !gtk_widget_activate_action(label, "clipboard.copy", nullptr)) return "(nothing copied)";
  return clipboard_text();
}

std::string shows_cut_short(GtkWidget* label, const std::string& whole) {
  return shows_cut_short(label, whole, quillet::ui::kShownCharacters);
}

std::string shows_cut_short(GtkWidget* label, const std::string& whole, size_t characters) {
  // These two early answers keep a test from passing when there is nothing to check.
  if (!label) return "no label";
  std::string wrong;
  const std::string expected = quillet::ui::shown_text(whole, characters);
  if (expected == whole) return "the text is short enough to show whole";
  const std::string shown = label_text(label);
  // At most 40 characters of what is shown go into the message, as it may be megabytes long.
  if (shown != expected) wrong += fmt::format("shows {:.40}… ({} bytes), not the excerpt; ", shown, shown.size());
  if (gtk_label_get_wrap(GTK_LABEL(label))) wrong += "wraps; ";
  if (gtk_label_get_ellipsize(GTK_LABEL(label)) != PANGO_ELLIPSIZE_END) wrong += "not ellipsized at its end; ";
  // The copy must give the whole text, not the excerpt on screen, in the form with_shown_nuls
  // gives it.
  if (const std::string copied = copy_all_of(label); copied != quillet::ui::with_shown_nuls(whole))
    wrong += fmt::format("a copy of all it shows is not the whole text but {:.40} ({} bytes); ", copied, copied.size());
  return wrong;
}

// One ordinary message, six long URLs and a resolver error, meant to be shown whole and wrapped,
// and two unordinary ones whose paths are 10000 and 1048576 characters long, meant to be cut
// short.
std::vector<OutsideMessage> outside_messages() {
  std::string ordinary = "could not reach any of";
  for (int i = 0; i < 6; ++i)
    ordinary += fmt::format(" https://mirror{}.example.com/mac/version-0a1b2c3d4e5f6789-RobloxPlayer.zip:", i);
  ordinary += " Couldn't resolve host name";
  return {{ordinary, true},
          {"could not read /" + std::string(10000, 'x') + ": No such file or directory", false},
          {"could not read /" + std::string(1 << 20, 'x') + ": No such file or directory", false}};
}

std::string shows_message(GtkWidget* label, const OutsideMessage& message) {
  // An unordinary message must be cut short as shown_text cuts it and laid out on exactly one
  // line.
  if (!message.ordinary) {
    std::string wrong = shows_cut_short(label, message.text);
    if (pango_layout_get_line_count(gtk_label_get_layout(GTK_LABEL(label))) != 1) wrong += "not on one line; ";
    return wrong;
  }
  // An ordinary message must be shown whole and actually wrap onto at least two lines in the
  // current layout.
  if (label_text(label) != message.text) return "does not show the whole message";
  if (!gtk_label_get_wrap(GTK_LABEL(label))) return "does not wrap";
  if (pango_layout_get_line_count(gtk_label_get_layout(GTK_LABEL(label))) < 2) return "is not laid out on several lines";
  return "";
}

std::string accessible_text(GtkWidget* widget, GtkAccessibleProperty property) {
  // The check answers with the value it found when that is not the one
  // asked for, and nothing shows this one.
  char* value = gtk_test_accessible_check_property(GTK_ACCESSIBLE(widget), property, "\x01");
  // A null answer means the property equals the sentinel itself, so the sentinel is returned.
  if (!value) return "\x01";
  std::string out = quillet::ui::text_of(value);
  g_free(value);
  // An unset property reads "undefined"; it and an empty one both come back as "".
  return out == "undefined" ? std::string() : out;
}

namespace {

// The most characters of `unit`, repeated, that `text` shows in a row.
size_t longest_run(std::string_view text, std::string_view unit) {
  // The run is counted in characters of `unit`, not bytes: unit "é" (2 bytes) in "aééé" gives 3.
  // An empty unit never matches, giving 0.
  const size_t unit_characters = g_utf8_strlen(unit.data(), static_cast<gssize>(unit.size()));
  size_t longest = 0, run = 0;
  for (size_t i = 0; i < text.size();) {
    if (!unit.empty() && text.substr(i).starts_with(unit)) {
      run += unit_characters;
      longest = std::max(longest, run);
      i += unit.size();
    } else {
      run = 0;
      // Steps over a whole UTF-8 character so a multi-byte one is never split.
      i = g_utf8_next_char(text.data() + i) - text.data();
    }
  }
  return longest;
}

// `text` for a message: runs of `unit` longer than a few as "x×1234",
// control characters escaped, and at most 120 bytes of the rest.
std::string sketch(std::string_view text, std::string_view unit) {
  std::string out;
  // The 120-byte limit is checked before each piece, so the last piece can go past it.
  for (size_t i = 0; i < text.size() && out.size() < 120;) {
    size_t repeats = 0;
    while (!unit.empty() && text.substr(i + repeats * unit.size()).starts_with(unit)) ++repeats;
    // Nine or more repeats collapse: 10000 'x' with unit "x" becomes "(x)×10000"; shorter runs are
    // written out one character per turn and recounted from the next.
    if (repeats > 8) {
      out += fmt::format("({})×{}", escape_controls(unit), repeats);
      i += repeats * unit.size();
    } else {
      const size_t next = g_utf8_next_char(text.data() + i) - text.data();
      out += escape_controls(text.substr(i, next - i));
      i = next;
    }
  }
  return out;
}

// The lines the toolkit lays `label`'s text out on when it does not wrap.
int unwrapped_lines(GtkWidget* label) {
  // A copy, so the label's own layout keeps its width and ellipsizing; with width -1 and no
  // ellipsizing, only hard line breaks start new lines.
  PangoLayout* layout = pango_layout_copy(gtk_label_get_layout(GTK_LABEL(label)));
  pango_layout_set_width(layout, -1);
  pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_NONE);
  const int lines = pango_layout_get_line_count(layout);
  g_object_unref(layout);
  return lines;
}

// The most characters of `text` that the toolkit takes as one (that a
// cursor moves over at once).
size_t longest_cluster(std::string_view text) {
  const auto characters = static_cast<int>(count_code_points(text));
  // Pango needs one attribute per character plus one for the end.
  std::vector<PangoLogAttr> attrs(characters + 1);
  pango_get_log_attrs(text.data(), static_cast<int>(text.size()), -1, pango_language_get_default(), attrs.data(),
                      characters + 1);
  size_t longest = 0, since = 0;
  // The gap between consecutive cursor positions is one cluster: "e", a combining accent, "x" has
  // positions 0, 2, 3, so the longest is 2.
  for (int i = 1; i <= characters; ++i) {
    if (attrs[i].is_cursor_position) {
      longest = std::max(longest, static_cast<size_t>(i) - since);
      since = i;
    }
  }
  return longest;
}

std::string describe_widget(GtkWidget* widget) {
  std::string where = G_OBJECT_TYPE_NAME(widget);
  // The nearest preferences row or group with a title says where it is.
  for (GtkWidget* w = gtk_widget_get_parent(widget); w; w = gtk_widget_get_parent(w)) {
    const char* title = ADW_IS_PREFERENCES_ROW(w)     ? adw_preferences_row_get_title(ADW_PREFERENCES_ROW(w))
                        : ADW_IS_PREFERENCES_GROUP(w) ? adw_preferences_group_get_title(ADW_PREFERENCES_GROUP(w))
                                                      : nullptr;
    // Only a non-empty title counts; it is escaped and limited to 60 characters.
    if (title && *title) return fmt::format("{} in \"{:.60}\"", where, escape_controls(title));
  }
  return where;
}

}  // namespace

std::vector<std::string> long_text_faults(GtkWidget* root, std::string_view unit) {
  using namespace quillet::ui;
  std::vector<std::string> faults;
  auto check = [&](std::string_view text, size_t most, const std::string& what) {
    if (const size_t run = longest_run(text, unit); run > most)
      faults.push_back(fmt::format("{} shows {} characters of the long text in a row: {}", what, run,
                                   sketch(text, unit)));
  };
  // The root itself is checked too, and every widget gets the screen-reader checks, not only
  // labels and fields.
  for (GtkWidget* widget : find_all(root, [](GtkWidget*) { return true; })) {
    const std::string where = describe_widget(widget);
    if (GTK_IS_LABEL(widget)) {
      const std::string text = label_text(widget);
      check(text, kShownCharacters, "the label " + where);
      // A wrapping label's long run must fit within kLongestWord, since wrapping cannot break
      // inside it.
      if (gtk_label_get_wrap(GTK_LABEL(widget)) && longest_run(text, unit) > kLongestWord)
        faults.push_back(fmt::format("the label {} wraps a text cut short: {}", where, sketch(text, unit)));
      // Counted without wrapping, so only the text's own line breaks count; kShownLines + 1 are
      // allowed.
      if (const int lines = unwrapped_lines(widget); lines > static_cast<int>(kShownLines) + 1)
        faults.push_back(fmt::format("the label {} shows {} lines: {}", where, lines, sketch(text, unit)));
    }
    // GtkText is the editing widget inside entries, so entries are checked through it.
    if (GTK_IS_TEXT(widget)) {
      const std::string text = text_of(gtk_editable_get_text(GTK_EDITABLE(widget)));
      const std::string what = "the edit field " + where;
      if (const size_t characters = g_utf8_strlen(text.c_str(), -1); characters > kEditableCharacters)
        faults.push_back(fmt::format("{} holds {} characters: {}", what, characters, sketch(text, unit)));
      if (const size_t cluster = longest_cluster(text); cluster > kShownCharacters)
        faults.push_back(fmt::format("{} holds {} characters as one: {}", what, cluster, sketch(text, unit)));
      if (const size_t tabs = std::ranges::count(text, '\t'); tabs > kEditableTabs)
        faults.push_back(fmt::format("{} holds {} tabs: {}", what, tabs, sketch(text, unit)));
    }
    check(accessible_text(widget, GTK_ACCESSIBLE_PROPERTY_LABEL), kShownCharacters,
          "the screen-reader name of " + where);
    check(accessible_text(widget, GTK_ACCESSIBLE_PROPERTY_DESCRIPTION), kShownCharacters,
          "the screen-reader description of " + where);
  }
  for (const std::string& toast : toasts_below(root)) check(toast, kShownCharacters, "a toast");
  return faults;
}

int minimum_width(GtkWidget* window) {
  int minimum = 0;
  // A for-size of -1 measures the narrowest the window can be at any height.
  gtk_widget_measure(window, GTK_ORIENTATION_HORIZONTAL, -1, &minimum, nullptr, nullptr, nullptr);
  return minimum;
}

int minimum_height(GtkWidget* window) {
  int minimum = 0;
  // Measured at the current allocated width, so the window should be shown and allocated first;
  // before that the width is 0.
  gtk_widget_measure(window, GTK_ORIENTATION_VERTICAL, gtk_widget_get_width(window), &minimum, nullptr, nullptr,
                     nullptr);
  return minimum;
}

std::string shown_description(GtkWidget* status_page) {
  GtkWidget* label = find(status_page, [](GtkWidget* w) {
    // The first label with the "description" style class is taken as the description; none gives
    // "".
    return GTK_IS_LABEL(w) && gtk_widget_has_css_class(w, "description");
  });
  return label ? label_text(label) : std::string();
}

bool visible(GtkWidget* widget) {
  // Checks each ancestor's own visible flag, not whether the widget is mapped or on screen.
  for (GtkWidget* w = widget; w; w = gtk_widget_get_parent(w))
    if (!gtk_widget_get_visible(w)) return false;
  return true;
}

bool sensitive(GtkWidget* widget) { return gtk_widget_is_sensitive(widget); }

std::vector<GtkWindow*> windows_of(GtkApplication* app) {
  std::vector<GtkWindow*> out;
  // The list belongs to the application and is not freed here.
  for (GList* item = gtk_application_get_windows(app); item; item = item->next)
    out.push_back(GTK_WINDOW(item->data));
  return out;
}

std::vector<GtkWindow*> toplevels() {
  std::vector<GtkWindow*> out;
  GListModel* list = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(list); ++i) {
    // get_item returns a new reference, dropped right away; the pointer stays valid while the
    // toolkit keeps the window.
    auto* window = static_cast<GtkWindow*>(g_list_model_get_item(list, i));
    out.push_back(window);
    g_object_unref(window);
  }
  return out;
}

GtkWindow* dialog_of_type(GType type) {
  // The first toplevel of the process of that type, in the toolkit's list order.
  for (GtkWindow* window : toplevels())
    if (G_TYPE_CHECK_INSTANCE_TYPE(window, type)) return window;
  return nullptr;
}

std::vector<std::string> toasts_below(GtkWidget* root) {
  GtkWidget* overlay = find_of_type(root, ADW_TYPE_TOAST_OVERLAY);
  return overlay ? quillet::ui::toasts_of(ADW_TOAST_OVERLAY(overlay)) : std::vector<std::string>{};
}

TestApplication::TestApplication(GApplicationFlags flags)
    : app_(GTK_APPLICATION(adw_application_new(application_id().c_str(), flags))) {
  GError* error = nullptr;
  // On failure a test failure is recorded, but the application object is still kept and used.
  if (!g_application_register(G_APPLICATION(app_), nullptr, &error)) {
    ADD_FAILURE() << "could not register the application: " << error->message;
    g_error_free(error);
  }
}

TestApplication::~TestApplication() {
  // Destroying first and iterating 50 ms lets the destruction be processed before the last
  // reference goes.
  for (GtkWindow* window : windows_of(app_)) gtk_window_destroy(window);
  iterate_for(50ms);
  g_object_unref(app_);
}

bool run_until_released(GtkApplication* app, std::chrono::milliseconds limit) {
  // A run starts by activating the application; the windows are the test's.
  const gulong activate = g_signal_connect(app, "activate", G_CALLBACK(+[](GApplication*) {}), nullptr);
  struct Limit {
    GApplication* app;
    bool reached = false;
  } state{G_APPLICATION(app)};
  const guint timeout = g_timeout_add(
      static_cast<guint>(limit.count()),
      +[](gpointer data) -> gboolean {
        auto* s = static_cast<Limit*>(data);
        s->reached = true;
        // Quitting makes g_application_run return even while the application is still held or has
        // windows.
        g_application_quit(s->app);
        return G_SOURCE_REMOVE;
      },
      &state);
  g_application_run(G_APPLICATION(app), 0, nullptr);
  // Removed only when it has not fired: after firing it has removed itself, and removing it again
  // would be an error.
  if (!state.reached) g_source_remove(timeout);
  g_signal_handler_disconnect(app, activate);
  // True when the run ended on its own before the limit.
  return !state.reached;
}

Script& Script::when(std::string what, std::function<bool()> ready, std::function<void()> then) {
  // Steps run in the order added; returning *this lets calls be chained.
  steps_.push_back({std::move(what), std::move(ready), std::move(then)});
  return *this;
}

// Every 20 ms the ready steps run in a row. Each step's limit counts from when the previous step
// ran, or from the start, and the source lives exactly while steps remain: each path that returns
// G_SOURCE_REMOVE first leaves `next` at the end.
int Script::run(const std::function<int()>& body, std::chrono::milliseconds limit_per_step) {
  struct Runner {
    std::vector<Step>* steps;
    size_t next = 0;
    Clock::time_point since = Clock::now();
    std::chrono::milliseconds limit;
  } runner{&steps_, 0, Clock::now(), limit_per_step};
  const guint source = g_timeout_add(
      20,
      +[](gpointer data) -> gboolean {
        auto* r = static_cast<Runner*>(data);
        while (r->next < r->steps->size()) {
          Step& step = (*r->steps)[r->next];
          if (!step.ready()) {
            if (Clock::now() - r->since < r->limit) return G_SOURCE_CONTINUE;
            ADD_FAILURE() << "gave up waiting: " << step.what;
            r->next = r->steps->size();
            // Destroying the windows and quitting the default application makes the body return
            // instead of hanging.
            for (GtkWindow* window : toplevels()) gtk_window_destroy(window);
            if (GApplication* app = g_application_get_default()) g_application_quit(app);
            return G_SOURCE_REMOVE;
          }
          // `next` and the time are moved on before `then` runs, so time spent in `then` is not
          // charged to the following step.
          ++r->next;
          r->since = Clock::now();
          if (step.then) step.then();
        }
        return G_SOURCE_REMOVE;
      },
      &runner);
  const int result = body();
  // Steps left means the source is still attached and points at `runner` on this stack, so it is
  // removed before returning.
  if (runner.next < steps_.size()) {
    ADD_FAILURE() << "the application ended before: " << steps_[runner.next].what;
    g_source_remove(source);
  }
  return result;
}

}  // namespace quillet::testing::ui
