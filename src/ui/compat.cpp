/*
 * Adds two libadwaita action rows that each expose one extra property mirroring a suffix control:
 * "active" for a switch and "value" for a spin button, with notifications forwarded from the
 * control. It also provides a toolbar view made from a vertical box, a banner made from a revealer
 * around a wrapping label, and thin wrappers over a modal message dialog. The rest opens a file
 * chooser and launches a file, either with its default application or through an application
 * chooser. Each of these reports back once through a callback.
 */
#include "ui/compat.h"

#include <memory>

#include "ui/widgets.h"

// The switch and spin rows are action rows with one more property each, so
// that handlers connect to "notify::active" and "notify::value" exactly as on
// the newer rows.
G_BEGIN_DECLS
G_DECLARE_FINAL_TYPE(QuilletSwitchRow, quillet_switch_row, QUILLET, SWITCH_ROW, AdwActionRow)
G_DECLARE_FINAL_TYPE(QuilletSpinRow, quillet_spin_row, QUILLET, SPIN_ROW, AdwActionRow)
G_END_DECLS

struct _QuilletSwitchRow {
  // The parent instance must come first so the GObject casts between this struct and AdwActionRow
  // hold.
  AdwActionRow parent_instance;
  GtkWidget* toggle;  // owned by the row's widget tree
};

struct _QuilletSpinRow {
  AdwActionRow parent_instance;
  GtkWidget* spin;  // owned by the row's widget tree
};

// Generates the get_type functions that call the class_init and init functions below. Class_init
// runs once, on the first get_type call, and that call also sets the pspec globals.
G_DEFINE_FINAL_TYPE(QuilletSwitchRow, quillet_switch_row, ADW_TYPE_ACTION_ROW)
G_DEFINE_FINAL_TYPE(QuilletSpinRow, quillet_spin_row, ADW_TYPE_ACTION_ROW)

namespace {

// Set by class_init before any row of that type exists, so the init handlers that notify with them
// never see null.
GParamSpec* switch_active_property;
GParamSpec* spin_value_property;

// The id is ignored because each class installs exactly one property. The value is read from the
// control itself, so the row keeps no copy that could drift from what is shown.
void switch_row_get_property(GObject* object, guint, GValue* value, GParamSpec*) {
  g_value_set_boolean(value, gtk_switch_get_active(GTK_SWITCH(QUILLET_SWITCH_ROW(object)->toggle)));
}

// No notify is sent here. The switch's own "notify::active" handler, connected in init, sends it,
// and with G_PARAM_EXPLICIT_NOTIFY, setting an unchanged value emits nothing.
void switch_row_set_property(GObject* object, guint, const GValue* value, GParamSpec*) {
  gtk_switch_set_active(GTK_SWITCH(QUILLET_SWITCH_ROW(object)->toggle), g_value_get_boolean(value));
}

void spin_row_get_property(GObject* object, guint, GValue* value, GParamSpec*) {
  g_value_set_double(value, gtk_spin_button_get_value(GTK_SPIN_BUTTON(QUILLET_SPIN_ROW(object)->spin)));
}

// gtk_spin_button_set_value keeps the value inside the spin button's range. For example, 5 set on
// a 0 to 10 row reads back as 5, and 15 reads back as 10.
void spin_row_set_property(GObject* object, guint, const GValue* value, GParamSpec*) {
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(QUILLET_SPIN_ROW(object)->spin), g_value_get_double(value));
}

// A row made here shows its title and subtitle as they are: they may come
// from outside, and libadwaita reads them as markup unless told not to.
GtkWidget* plain_row(GType type, const char* title, const char* subtitle) {
  // The title is set once markup is off: set together, the row's label may
  // read it as markup first.
  GtkWidget* row = GTK_WIDGET(g_object_new(type, "use-markup", FALSE, nullptr));
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), title);
  // With a null subtitle, the row keeps none.
  if (subtitle) adw_action_row_set_subtitle(ADW_ACTION_ROW(row), subtitle);
  return row;
}

// Installed once for the default display. The display holds its own reference to the provider, so
// dropping ours leaves the style in place.
void install_banner_style() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider,
                                  ".quillet-banner { background-color: alpha(@warning_bg_color, 0.25);"
                                  " border-radius: 6px; padding: 8px 12px; }",
                                  -1);
  gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(provider),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

}  // namespace

static void quillet_switch_row_class_init(QuilletSwitchRowClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  object_class->get_property = switch_row_get_property;
  object_class->set_property = switch_row_set_property;
  // The default FALSE matches a new GtkSwitch, which starts off.
  switch_active_property = g_param_spec_boolean(
      "active", "Active", "Whether the switch is on", FALSE,
      static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_EXPLICIT_NOTIFY | G_PARAM_STATIC_STRINGS));
  // Id 1, the only property, is why the get and set functions ignore the id.
  g_object_class_install_property(object_class, 1, switch_active_property);
}

static void quillet_switch_row_init(QuilletSwitchRow* row) {
  // Made in init, so the toggle exists before any property can be read or set.
  row->toggle = gtk_switch_new();
  gtk_widget_set_valign(row->toggle, GTK_ALIGN_CENTER);
  adw_action_row_add_suffix(ADW_ACTION_ROW(row), row->toggle);
  // Also names the switch after the row's title for screen readers, and
  // describes it by the subtitle: a label of its own would be heard as well.
  adw_action_row_set_activatable_widget(ADW_ACTION_ROW(row), row->toggle);
  // The switch notifies only when its state changes; so does the row.
  g_signal_connect_swapped(row->toggle, "notify::active",
                           G_CALLBACK(+[](GObject* self) { g_object_notify_by_pspec(self, switch_active_property); }),
                           row);
}

static void quillet_spin_row_class_init(QuilletSpinRowClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  object_class->get_property = spin_row_get_property;
  object_class->set_property = spin_row_set_property;
  // The pspec accepts any double; the spin button's own range does the bounding.
  spin_value_property = g_param_spec_double(
      "value", "Value", "The spin button's value", -G_MAXDOUBLE, G_MAXDOUBLE, 0,
      static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_EXPLICIT_NOTIFY | G_PARAM_STATIC_STRINGS));
  g_object_class_install_property(object_class, 1, spin_value_property);
}

static void quillet_spin_row_init(QuilletSpinRow* row) {
  // A range of 0 to 1 in steps of 1 holds only until spin_row_new_with_range sets the real one.
  row->spin = gtk_spin_button_new_with_range(0, 1, 1);
  gtk_widget_set_valign(row->spin, GTK_ALIGN_CENTER);
  adw_action_row_add_suffix(ADW_ACTION_ROW(row), row->spin);
  // Named and described for screen readers as the switch row's switch is.
  adw_action_row_set_activatable_widget(ADW_ACTION_ROW(row), row->spin);
  // "value-changed" comes only when the value really changes.
  g_signal_connect_swapped(row->spin, "value-changed",
                           G_CALLBACK(+[](GObject* self) { g_object_notify_by_pspec(self, spin_value_property); }),
                           row);
}

namespace quillet::ui {

GtkWidget* toolbar_view_new() { return make_vbox(0); }

void toolbar_view_add_top_bar(GtkWidget* view, GtkWidget* bar) {
  // Top bars stay above the content, in the order they were added.
  GtkWidget* after = nullptr;
  // Finds the last child marked as a top bar; after stays null when there is none, and the bar
  // then goes first. For example, with bars A and B above content C, adding D gives A, B, D, C.
  for (GtkWidget* child = gtk_widget_get_first_child(view); child; child = gtk_widget_get_next_sibling(child))
    if (g_object_get_data(G_OBJECT(child), "quillet-top-bar")) after = child;
  g_object_set_data(G_OBJECT(bar), "quillet-top-bar", GINT_TO_POINTER(1));
  gtk_box_insert_child_after(GTK_BOX(view), bar, after);
}

void toolbar_view_set_content(GtkWidget* view, GtkWidget* content) {
  // The content takes whatever height the bars leave.
  gtk_widget_set_vexpand(content, TRUE);
  gtk_box_append(GTK_BOX(view), content);
}

GtkWidget* switch_row_new(const char* title, const char* subtitle) {
  GtkWidget* row = plain_row(quillet_switch_row_get_type(), title, subtitle);
  switch_keep_heard_as_shown(QUILLET_SWITCH_ROW(row)->toggle);
  return row;
}

void switch_keep_heard_as_shown(GtkWidget* toggle) {
  // Each change queues one high-priority idle that holds only a weak reference. The switch's state
  // is read when the idle runs, not when it was notified, and the weak reference is freed by the
  // destroy notify whether or not the callback ran.
  on<void(GObject*, GParamSpec*)>(toggle, "notify::active", [](GObject* self, GParamSpec*) {
    // After the emission that reported the change, and before anything is drawn.
    auto* weak = new WeakRef<GtkWidget>(GTK_WIDGET(self));
    g_idle_add_full(
        G_PRIORITY_HIGH,
        +[](gpointer data) -> gboolean {
          // Lock yields null once the switch is gone, and the update is then skipped.
          if (const Ref<GtkWidget> shown = static_cast<WeakRef<GtkWidget>*>(data)->lock())
            gtk_accessible_update_state(GTK_ACCESSIBLE(shown.get()), GTK_ACCESSIBLE_STATE_CHECKED,
                                        gtk_switch_get_active(GTK_SWITCH(shown.get())), -1);
          return G_SOURCE_REMOVE;
        },
        weak, +[](gpointer data) { delete static_cast<WeakRef<GtkWidget>*>(data); });
  });
}

bool switch_row_get_active(GtkWidget* row) {
  return gtk_switch_get_active(GTK_SWITCH(QUILLET_SWITCH_ROW(row)->toggle));
}

void switch_row_set_active(GtkWidget* row, bool active) {
  gtk_switch_set_active(GTK_SWITCH(QUILLET_SWITCH_ROW(row)->toggle), active);
}

GtkWidget* spin_row_new_with_range(const char* title, const char* subtitle, double min, double max, double step) {
  GtkWidget* row = plain_row(quillet_spin_row_get_type(), title, subtitle);
  GtkSpinButton* spin = GTK_SPIN_BUTTON(QUILLET_SPIN_ROW(row)->spin);
  gtk_spin_button_set_range(spin, min, max);
  // The page step is ten steps: step 5 gives 50. With no digits and numeric input, only whole
  // numbers are shown and typed.
  gtk_spin_button_set_increments(spin, step, step * 10);
  gtk_spin_button_set_digits(spin, 0);
  gtk_spin_button_set_numeric(spin, TRUE);
  return row;
}

double spin_row_get_value(GtkWidget* row) {
  return gtk_spin_button_get_value(GTK_SPIN_BUTTON(QUILLET_SPIN_ROW(row)->spin));
}

void spin_row_set_value(GtkWidget* row, double value) {
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(QUILLET_SPIN_ROW(row)->spin), value);
}

GtkWidget* banner_new(const char* title) {
  install_banner_style();
  // A new revealer does not reveal its child, so the banner starts hidden until
  // banner_set_revealed.
  GtkWidget* revealer = gtk_revealer_new();
  GtkWidget* label = make_wrapping_label("");  // a long path breaks anywhere
  gtk_widget_add_css_class(label, "quillet-banner");
  set_label_text(label, title);
  gtk_revealer_set_child(GTK_REVEALER(revealer), label);
  return revealer;
}

void banner_set_title(GtkWidget* banner, const char* title) {
  set_label_text(gtk_revealer_get_child(GTK_REVEALER(banner)), title);
}

void banner_set_revealed(GtkWidget* banner, bool revealed) {
  gtk_revealer_set_reveal_child(GTK_REVEALER(banner), revealed);
}

bool banner_get_revealed(GtkWidget* banner) { return gtk_revealer_get_reveal_child(GTK_REVEALER(banner)); }

std::string banner_get_title(GtkWidget* banner) {
  return text_of(gtk_label_get_text(GTK_LABEL(gtk_revealer_get_child(GTK_REVEALER(banner)))));
}

GtkWidget* spinner_new() {
  GtkWidget* spinner = gtk_spinner_new();
  // Started at once, so it turns as soon as it is shown.
  gtk_spinner_start(GTK_SPINNER(spinner));
  return spinner;
}

GtkWidget* alert_dialog_new(const char* heading, const char* body) {
  // Created without a parent; alert_dialog_present sets one.
  GtkWidget* dialog = adw_message_dialog_new(nullptr, heading, body);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  return dialog;
}

void alert_dialog_add_response(GtkWidget* dialog, const char* id, const char* label) {
  adw_message_dialog_add_response(ADW_MESSAGE_DIALOG(dialog), id, label);
}

void alert_dialog_set_response_appearance(GtkWidget* dialog, const char* id, AdwResponseAppearance appearance) {
  adw_message_dialog_set_response_appearance(ADW_MESSAGE_DIALOG(dialog), id, appearance);
}

void alert_dialog_set_default_response(GtkWidget* dialog, const char* id) {
  adw_message_dialog_set_default_response(ADW_MESSAGE_DIALOG(dialog), id);
}

void alert_dialog_set_close_response(GtkWidget* dialog, const char* id) {
  adw_message_dialog_set_close_response(ADW_MESSAGE_DIALOG(dialog), id);
}

void alert_dialog_present(GtkWidget* dialog, GtkWidget* parent) {
  // With no parent, or one outside any window, the dialog is presented without a transient parent.
  if (GtkWindow* window = parent ? window_of(parent) : nullptr)
    gtk_window_set_transient_for(GTK_WINDOW(dialog), window);
  gtk_window_present(GTK_WINDOW(dialog));
}

void file_dialog_open(GtkWidget* parent, const char* title, std::function<void(std::optional<std::string>)> done) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title, parent ? window_of(parent) : nullptr,
                                                              GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  // Runs done exactly once per response and then drops the reference the chooser was made with, so
  // the chooser lives until the user answers. Any answer other than accept yields an empty path.
  on<void(GtkNativeDialog*, int)>(chooser, "response", [done = std::move(done)](GtkNativeDialog* dialog, int response) {
    std::optional<std::string> path;
    if (response == GTK_RESPONSE_ACCEPT) {
      if (GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog))) {
        // g_file_get_path gives null for a file with no local path, and done then gets an empty
        // path as if cancelled.
        if (char* local = g_file_get_path(file)) {
          path = text_of(local);
          g_free(local);
        }
        g_object_unref(file);
      }
    }
    done(path);
    g_object_unref(dialog);  // the reference the dialog was made with
  });
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

namespace {

// Heap-allocated and owned by whichever callback finishes the launch, which deletes it through a
// unique_ptr.
struct LaunchRequest {
  std::function<void(std::optional<LaunchFailure>)> done;
};

void launch_default(const std::string& path, GtkWidget* parent, LaunchRequest* request) {
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  g_object_unref(file);
  GdkAppLaunchContext* context = gdk_display_get_app_launch_context(
      parent ? gtk_widget_get_display(parent) : gdk_display_get_default());
  g_app_info_launch_default_for_uri_async(
      uri, G_APP_LAUNCH_CONTEXT(context), nullptr,
      +[](GObject*, GAsyncResult* result, gpointer data) {
        // Taking ownership first frees the request on both the success and failure paths.
        std::unique_ptr<LaunchRequest> request(static_cast<LaunchRequest*>(data));
        GError* error = nullptr;
        if (g_app_info_launch_default_for_uri_finish(result, &error)) {
          request->done(std::nullopt);
          return;
        }
        // Only G_IO_ERROR_CANCELLED is flagged as cancelled; any other error reaches done with its
        // message and false.
        request->done(LaunchFailure{text_of(error->message), g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) != 0});
        g_error_free(error);
      },
      request);
  g_object_unref(context);
  g_free(uri);
}

void launch_asking(const std::string& path, GtkWidget* parent, LaunchRequest* request) {
  GFile* file = g_file_new_for_path(path.c_str());
  GtkWidget* chooser = gtk_app_chooser_dialog_new(parent ? window_of(parent) : nullptr, GTK_DIALOG_MODAL, file);
  on<void(GtkDialog*, int)>(chooser, "response", [request, file](GtkDialog* dialog, int response) {
    std::unique_ptr<LaunchRequest> owned(request);
    // Stays the dismissal failure, flagged as cancelled, unless OK was pressed with an application
    // chosen. Cancel, for example, gives done {"Dismissed by the user", true}.
    std::optional<LaunchFailure> failure = LaunchFailure{"Dismissed by the user", true};
    GAppInfo* app = response == GTK_RESPONSE_OK ? gtk_app_chooser_get_app_info(GTK_APP_CHOOSER(dialog)) : nullptr;
    if (app) {
      // A one-item list built on the stack, so nothing needs freeing afterwards.
      GList files = {file, nullptr, nullptr};
      GError* error = nullptr;
      GdkAppLaunchContext* context = gdk_display_get_app_launch_context(gtk_widget_get_display(GTK_WIDGET(dialog)));
      failure = std::nullopt;
      if (!g_app_info_launch(app, &files, G_APP_LAUNCH_CONTEXT(context), &error)) {
        failure = LaunchFailure{text_of(error->message), false};
        g_error_free(error);
      }
      g_object_unref(context);
      g_object_unref(app);
    }
    g_object_unref(file);
    gtk_window_destroy(GTK_WINDOW(dialog));
    // Done runs last, after the file is released and the dialog destroyed.
    owned->done(failure);
  });
  gtk_window_present(GTK_WINDOW(chooser));
}

}  // namespace

void file_launcher_launch(const std::string& path, GtkWidget* parent, bool always_ask,
                          std::function<void(std::optional<LaunchFailure>)> done) {
  // From here on, the request belongs to whichever launch path is taken.
  auto* request = new LaunchRequest{std::move(done)};
  if (always_ask) launch_asking(path, parent, request);
  else launch_default(path, parent, request);
}

// A depth-first search that changes only the first label with the class "subtitle". A row with no
// such label is left as it was. The std::function lets the lambda call itself.
void action_row_set_subtitle_selectable(GtkWidget* row, bool selectable) {
  // The row's subtitle is the label with the style class "subtitle".
  std::function<bool(GtkWidget*)> visit = [&](GtkWidget* widget) {
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
      if (GTK_IS_LABEL(child) && gtk_widget_has_css_class(child, "subtitle")) {
        gtk_label_set_selectable(GTK_LABEL(child), selectable);
        return true;
      }
      if (visit(child)) return true;
    }
    return false;
  };
  visit(row);
}

}  // namespace quillet::ui
