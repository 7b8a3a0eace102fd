#pragma once
// A thin C++ layer over GTK's C API, used by every window: owned references
// to GObjects, signal handlers written as lambdas, and texts in and out of
// the toolkit. Main thread only, like everything the toolkit touches.

#include <adwaita.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace quillet::ui {

// An owned reference to a GObject: takes a reference when made from a
// pointer, drops it when it goes. Empty when made from null.
template <typename T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* object) : object_(object) {
    if (object_) g_object_ref(object_);
  }
  Ref(const Ref& other) : Ref(other.object_) {}
  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ref& operator=(Ref other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~Ref() {
    if (object_) g_object_unref(object_);
  }
  T* get() const { return object_; }
  operator T*() const { return object_; }  // NOLINT: a handle passed to C calls
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

// A weak reference to a GObject, for what may outlive it (a record's
// watcher, a job's poll): lock() gives an owned reference while the object
// lives, an empty one after. Copies share one reference.
template <typename T>
class WeakRef {
 public:
  explicit WeakRef(T* object) : ref_(new GWeakRef, [](GWeakRef* ref) {
    g_weak_ref_clear(ref);
    delete ref;
  }) {
    g_weak_ref_init(ref_.get(), object);
  }
  Ref<T> lock() const {
    // g_weak_ref_get gives a reference of its own, which the Ref takes over.
    T* object = static_cast<T*>(g_weak_ref_get(ref_.get()));
    Ref<T> owned(object);
    if (object) g_object_unref(object);
    return owned;
  }

 private:
  std::shared_ptr<GWeakRef> ref_;
};

// Connects `handler` to `signal` of `instance`. `Signature` is the signal's C
// handler type without the trailing user-data pointer, for example
// void(GtkButton*) for "clicked". The handler is destroyed with the
// connection (when the instance is finalized or the handler disconnected).
template <typename Signature>
struct Signal;

template <typename R, typename... Args>
struct Signal<R(Args...)> {
  template <typename F>
  static gulong connect(gpointer instance, const char* signal, F handler) {
    auto* stored = new F(std::move(handler));
    auto call = +[](Args... args, gpointer data) -> R { return (*static_cast<F*>(data))(args...); };
    auto destroy = +[](gpointer data, GClosure*) { delete static_cast<F*>(data); };
    return g_signal_connect_data(instance, signal, G_CALLBACK(call), stored, destroy, GConnectFlags{});
  }
};

template <typename Signature, typename F>
gulong on(gpointer instance, const char* signal, F handler) {
  return Signal<Signature>::connect(instance, signal, std::move(handler));
}

// "clicked" of a button.
template <typename F>
gulong on_clicked(GtkWidget* button, F handler) {
  return on<void(GtkButton*)>(button, "clicked", [handler = std::move(handler)](GtkButton*) { handler(); });
}

// "notify::<property>" of any object.
template <typename F>
gulong on_notify(gpointer object, const char* property, F handler) {
  const std::string signal = std::string("notify::") + property;
  return on<void(GObject*, GParamSpec*)>(object, signal.c_str(),
                                         [handler = std::move(handler)](GObject*, GParamSpec*) { handler(); });
}

// A text from the toolkit: empty for null; bytes that are not UTF-8 are
// replaced by U+FFFD.
std::string text_of(const char* text);

// The text escaped for Pango markup.
std::string escape_markup(std::string_view text);

}  // namespace quillet::ui
