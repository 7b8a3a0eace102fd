#pragma once
// Driving real windows in tests, as a user would: find a widget by name, by
// label or by walking the tree, click it, activate an entry, read labels,
// sensitivity, visibility and toasts, and iterate the main loop until a
// condition holds. The window tests run under a private Xvfb that their main
// starts (display.h); everything here runs on the main thread.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/gtk.h"

namespace quillet::testing::ui {

using namespace std::chrono_literals;

// Iterates the default main context until `done` holds or `limit` has
// passed; answers whether it holds.
bool iterate_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s);
// Iterates for `duration`, for things that must not happen.
void iterate_for(std::chrono::milliseconds duration);

// The first widget below `root` (itself included), depth first, that
// `match` takes; null when none does.
GtkWidget* find(GtkWidget* root, const std::function<bool(GtkWidget*)>& match);
std::vector<GtkWidget*> find_all(GtkWidget* root, const std::function<bool(GtkWidget*)>& match);
// By widget name.
GtkWidget* find_named(GtkWidget* root, std::string_view name);
// A button whose label is `label`.
GtkWidget* find_button(GtkWidget* root, std::string_view label);
// A label showing exactly `text`.
GtkWidget* find_label(GtkWidget* root, std::string_view text);
// A preferences row titled `title`.
GtkWidget* find_row(GtkWidget* root, std::string_view title);
// A preferences group titled `title`.
GtkWidget* find_group(GtkWidget* root, std::string_view title);
// The first widget of a type, for example GTK_TYPE_PROGRESS_BAR.
GtkWidget* find_of_type(GtkWidget* root, GType type);

// The page named `name` of the first view stack below `root`; null when
// there is none.
GtkWidget* view_stack_page(GtkWidget* root, const char* name);

void click(GtkWidget* button);
// Types a key (a GDK key value such as GDK_KEY_Return) on `window` as a user
// would: gives the window the X server's keyboard focus and has the server
// send a press and a release through its XTEST extension, so that the event
// takes the toolkit's whole way, shortcuts and default activation included.
// The key arrives while the main loop runs; false when the server or the
// keyboard cannot type it.
bool type_key(GtkWindow* window, guint keyval);
// Clicks the middle of `widget` with the first button as a user would: the
// X server moves the pointer there and presses and releases the button
// (XTEST), so that the click takes the toolkit's whole way. The click
// arrives while the main loop runs; false when the widget is not shown or
// the server cannot make the click.
bool click_with_pointer(GtkWidget* widget);
std::string label_text(GtkWidget* label);
// The description a status page shows, as it is drawn (after the page has
// read it as markup).
std::string shown_description(GtkWidget* status_page);
bool visible(GtkWidget* widget);     // the widget and every ancestor are visible
bool sensitive(GtkWidget* widget);
// Empty when a screen reader names `widget` `label` (heard_name); else
// what it is told instead.
std::string accessible_label_is(GtkWidget* widget, const std::string& label);

// The name a screen reader is told for `widget`, made as GTK 4.8 makes it
// for the accessibility bus (the test backend keeps only its parts): the
// widget's own label (GTK_ACCESSIBLE_PROPERTY_LABEL), then the own label
// of each widget it is labelled by (GTK_ACCESSIBLE_RELATION_LABELLED_BY),
// in that order, run together with spaces. Only their own label: what
// labels those widgets in turn is not asked. While nothing has given a
// name, a widget it is labelled by that has no label gives its type name
// instead, and so does the widget itself at the end; a group or a list
// item never does (one with no label has no name).
struct HeardName {
  std::string text;
  bool own_label = false;    // the widget's own label is part of the text
  bool labelled_by = false;  // the label of a widget it is labelled by is
};
HeardName heard_name(GtkWidget* widget);

// The text the display's clipboard holds, read as a paste would.
std::string clipboard_text();
// Copies all that `label` shows, as a user would (Select All, then the
// label's own Copy); the text the clipboard then holds.
std::string copy_all_of(GtkWidget* label);
// Empty when `label` shows the outside text `whole` cut short: its shown
// form (for a line, its first kShownCharacters characters and "…"),
// without wrapping, ellipsized where the label ends, and a copy of all it
// shows gives `whole` (its nuls as kShownNul); else what is wrong.
std::string shows_cut_short(GtkWidget* label, const std::string& whole);
// The same for a label that shows at most `characters` characters of a line
// (set_outside_text with that many).
std::string shows_cut_short(GtkWidget* label, const std::string& whole, size_t characters);

// Messages that quote something from outside, as tests send them to a
// window: one of ordinary length, words of a path and an address that wrap
// over several lines; one with a word of 10,000 characters; one of 1 MB.
struct OutsideMessage {
  std::string text;
  bool ordinary;
};
std::vector<OutsideMessage> outside_messages();
// Empty when `label`, which wraps an ordinary text, shows `message` as it
// should: an ordinary one as it is, laid out on several lines; any other cut
// short (shows_cut_short) on one line. Else what is wrong.
std::string shows_message(GtkWidget* label, const OutsideMessage& message);

// What a screen reader is told of `widget` for a text property (its name,
// GTK_ACCESSIBLE_PROPERTY_LABEL, or its description), as the tests'
// accessibility backend reads it; "" when the property is not set.
std::string accessible_text(GtkWidget* widget, GtkAccessibleProperty property);

// Where a window shows too much of a long text from outside: the texts from
// outside hold `unit` repeated far more often than a text shown whole does
// (one character, such as "x", or a few, such as a line break between
// letters). One line for each fault below `root`, saying which widget and
// what it shows:
// - a label, toast or screen-reader name (label or description) that shows
//   more of the repeats in a row than shown_text keeps (kShownCharacters
//   characters);
// - a label that wraps more of them in a row than an ordinary word;
// - a label that shows more lines than a text cut short (kShownLines and a
//   last "…"), as the toolkit lays it out without wrapping;
// - an edit field that holds more characters than editable_text keeps,
//   more characters that the toolkit takes as one (a letter and its marks)
//   than a text cut short shows, or more tabs than kEditableTabs: the
//   toolkit lays those out at a cost that grows with the square of their
//   number.
// Empty when there is none.
std::vector<std::string> long_text_faults(GtkWidget* root, std::string_view unit);

// The width `window` asks for at least, as the toolkit measures it when it
// lays the window out.
int minimum_width(GtkWidget* window);
// The height `window` asks for at least at the width it is laid out at, as
// the toolkit measures it when it lays the window out.
int minimum_height(GtkWidget* window);

// The application's windows, newest first, as the toolkit lists them.
std::vector<GtkWindow*> windows_of(GtkApplication* app);
// The toasts shown so far by the overlay found below `root`.
std::vector<std::string> toasts_below(GtkWidget* root);

// A registered application for tests that build windows directly, with the
// given identifier; destroyed with every window it still has.
class TestApplication {
 public:
  explicit TestApplication(GApplicationFlags flags = G_APPLICATION_NON_UNIQUE);
  ~TestApplication();
  TestApplication(const TestApplication&) = delete;
  TestApplication& operator=(const TestApplication&) = delete;
  GtkApplication* get() const { return app_; }
  operator GtkApplication*() const { return app_; }  // NOLINT: passed to the windows' builders

 private:
  GtkApplication* app_;
};

// Runs the application's own main loop, as its start does, until nothing
// holds it any more: no window is left and no launch holds it (a launch holds
// it until its client exits). Answers false when that took longer than
// `limit`, after which the run is ended.
bool run_until_released(GtkApplication* app, std::chrono::milliseconds limit = 60s);

// Steps run on the main loop while an application runs (run_player_app or
// run_studio_app block in the toolkit's main loop). Each step waits until its
// condition holds and then acts. A step that waits longer than the limit
// fails the test and quits the application.
class Script {
 public:
  Script& when(std::string what, std::function<bool()> ready, std::function<void()> then = {});
  // Runs `body` (which runs the application) with the steps; returns its
  // result. Fails the test when steps are left at the end.
  int run(const std::function<int()>& body, std::chrono::milliseconds limit_per_step = 60s);

 private:
  struct Step {
    std::string what;
    std::function<bool()> ready;
    std::function<void()> then;
  };
  std::vector<Step> steps_;
};

// Every toplevel window of the process, visible or not.
std::vector<GtkWindow*> toplevels();
// The first toplevel of a type (a dialog a page opened); null when none is.
GtkWindow* dialog_of_type(GType type);

}  // namespace quillet::testing::ui
