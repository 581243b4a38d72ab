// The GTK 3 window backend: one fixed-size top-level window whose controls sit
// at exact client positions in a GtkFixed. The worker's calls are carried out
// on the main thread as idle callbacks while the caller waits for each.
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "platform/display_text.h"
#include "window/run_outcome.h"
#include "window/window.h"
#include "window/viewer/gtk_window.h"
#include "window/viewer/gtk_list.h"
#include "window/viewer/gtk_window_record.h"

// Global: the one window of the process; see GtkMainWindow for who touches
// what. `main_thread` is set before any other thread calls in.
GtkMainWindow g_gtk;

// Handshake of one call carried from another thread to the main thread.
struct MainThreadCall {
  enum Outcome { kWaiting, kDone };
  std::function<void()> work;
  Outcome outcome = kWaiting;
};

namespace {

WindowState CurrentState() {
  std::lock_guard lock(g_gtk.mutex);
  return g_gtk.state;
}

gboolean RunMainThreadCall(gpointer data) {
  auto* call = static_cast<MainThreadCall*>(data);
  {
    std::lock_guard lock(g_gtk.mutex);
    std::erase(g_gtk.waiting, call);
  }
  call->work();
  std::lock_guard lock(g_gtk.mutex);
  call->outcome = MainThreadCall::kDone;
  g_gtk.changed.notify_all();
  return G_SOURCE_REMOVE;
}

}  // namespace

void CallOnMainThread(std::function<void()> work, int priority) {
  if (std::this_thread::get_id() == g_gtk.main_thread) {
    // The viewer's loop shows the change once its answer has gone: a display
    // that goes meanwhile then ends the viewer after the answer, not before.
    if (CurrentState() == WindowState::kOpen) work();
    return;
  }
  MainThreadCall call;
  call.work = std::move(work);
  std::unique_lock lock(g_gtk.mutex);
  if (g_gtk.state != WindowState::kOpen) return;
  g_gtk.waiting.push_back(&call);
  g_idle_add_full(priority, RunMainThreadCall, &call, nullptr);
  g_gtk.changed.wait(lock,
                     [&] { return call.outcome != MainThreadCall::kWaiting; });
}

namespace {

// Another client destroyed the window (GTK destroys a top-level window whose
// X window went); our own DestroyWindow has cleared g_gtk.window first. The
// loop ends, and the calls from then on do nothing.
void OnWindowDestroyed(GtkWidget* window, gpointer) {
  if (window != g_gtk.window) return;
  g_gtk.window = nullptr;
  g_gtk.went_by_itself = true;
  g_gtk.controls.clear();
  g_gtk.tab_order.clear();
  std::lock_guard lock(g_gtk.mutex);
  g_gtk.state = WindowState::kNone;
}

}  // namespace

GtkControl* FindControl(int id) {
  auto control = g_gtk.controls.find(id);
  return control == g_gtk.controls.end() ? nullptr : &control->second;
}

namespace {

// Applies CSS to one widget only; its font settings are inherited by the
// widget's children (a button's label).
void AddWidgetCss(GtkWidget* widget, GtkCssProvider* css) {
  gtk_style_context_add_provider(gtk_widget_get_style_context(widget),
                                 GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void AddWidgetCss(GtkWidget* widget, const char* text) {
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, text, -1, nullptr);
  AddWidgetCss(widget, css);
  g_object_unref(css);
}

void ApplyFont(GtkWidget* widget, WindowFont* font) {
  if (font && font->native)
    AddWidgetCss(widget, static_cast<GtkCssProvider*>(font->native));
}

// A control placed at client position x, y with exactly the given size.
void PlaceControl(int id, GtkControl control, int x, int y, int width,
                  int height) {
  gtk_widget_set_size_request(control.placed, width, height);
  gtk_fixed_put(GTK_FIXED(g_gtk.fixed), control.placed, x, y);
  gtk_widget_show_all(control.placed);
  g_gtk.controls[id] = control;
  g_gtk.tab_order.push_back(id);
}

bool CanTakeFocus(const GtkControl& control) {
  return control.focusable && gtk_widget_is_visible(control.focusable) &&
         gtk_widget_is_sensitive(control.focusable) &&
         gtk_widget_get_can_focus(control.focusable);
}

// Tab and Shift+Tab: the next or previous control that can take the focus,
// in creation order, wrapping at both ends.
void MoveFocus(bool backwards) {
  std::vector<GtkWidget*> stops;
  for (int id : g_gtk.tab_order)
    if (CanTakeFocus(g_gtk.controls[id]))
      stops.push_back(g_gtk.controls[id].focusable);
  if (stops.empty()) return;
  if (backwards) std::reverse(stops.begin(), stops.end());
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(g_gtk.window));
  auto current = std::find(stops.begin(), stops.end(), focus);
  auto next = current == stops.end() || current + 1 == stops.end()
                  ? stops.begin()
                  : current + 1;
  gtk_widget_grab_focus(*next);
}

// The window's default button, once shown: what Return activates wherever
// the focus is.
GtkWidget* ShownDefaultButton() {
  GtkWidget* button = gtk_window_get_default_widget(GTK_WINDOW(g_gtk.window));
  return button && gtk_widget_is_visible(button) ? button : nullptr;
}

bool IsReturn(guint keyval) {
  return keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter ||
         keyval == GDK_KEY_ISO_Enter;
}

gboolean OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer) {
  // Before the focused control, which would take Return for its own (the
  // list does).
  const bool plain = (event->state & gtk_accelerator_get_default_mod_mask()) == 0;
  if (IsReturn(event->keyval) && plain) {
    GtkWidget* button = ShownDefaultButton();
    if (button) gtk_widget_activate(button);
    return button != nullptr;
  }
  if (event->keyval != GDK_KEY_Tab && event->keyval != GDK_KEY_ISO_Left_Tab &&
      event->keyval != GDK_KEY_KP_Tab)
    return FALSE;
  MoveFocus(event->keyval == GDK_KEY_ISO_Left_Tab ||
            (event->state & GDK_SHIFT_MASK));
  return TRUE;
}

// A close request only ends the loop; the window stays until DestroyWindow.
gboolean OnDeleteEvent(GtkWidget*, GdkEvent*, gpointer) {
  g_gtk.loop_ended = true;
  return TRUE;
}

// The end of a run seen from elsewhere: the urgency hint asks for attention
// until the window has the focus again.
gboolean OnFocusIn(GtkWidget* window, GdkEvent*, gpointer) {
  gtk_window_set_urgency_hint(GTK_WINDOW(window), FALSE);
  return FALSE;
}

void OnButtonClicked(GtkButton* button, gpointer) {
  if (gtk_widget_is_visible(GTK_WIDGET(button))) g_gtk.loop_ended = true;
}

WindowFont* CreateFont(const char* face, int points) {
  GtkCssProvider* css = gtk_css_provider_new();
  std::string rule = "* { font-family: \"" + std::string(face) +
                     "\"; font-size: " + std::to_string(points) + "pt; }";
  GError* error = nullptr;
  if (!gtk_css_provider_load_from_data(css, rule.c_str(), -1, &error)) {
    g_clear_error(&error);
    g_object_unref(css);
    return nullptr;
  }
  return new WindowFont{face, points, css};
}

void DeleteFont(WindowFont* font) {
  if (!font) return;
  if (font->native) g_object_unref(font->native);
  delete font;
}

// The client area is white; under a dark theme it takes the list's own dark
// background instead, so that no light strip shows around Close.
void PaintBackground(GtkWidget* window) {
  GdkRGBA base;
  const bool dark =
      gtk_style_context_lookup_color(gtk_widget_get_style_context(window),
                                     "theme_base_color", &base) &&
      0.2126 * base.red + 0.7152 * base.green + 0.0722 * base.blue < 0.5;
  AddWidgetCss(window, dark ? "window { background-color: @theme_base_color; }"
                            : "window { background-color: #ffffff; }");
}

bool CreateWindow(const char* caption, int x, int y, int client_width,
                  int client_height) {
  g_gtk.main_thread = std::this_thread::get_id();
  g_gtk.went_by_itself = false;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!window) return false;
  gtk_window_set_title(GTK_WINDOW(window), caption);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_set_deletable(GTK_WINDOW(window), FALSE);
  gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_window_set_default_size(GTK_WINDOW(window), client_width, client_height);
  gtk_window_move(GTK_WINDOW(window), x, y);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(OnFocusIn), nullptr);
  g_signal_connect(window, "delete-event", G_CALLBACK(OnDeleteEvent), nullptr);
  g_signal_connect(window, "key-press-event", G_CALLBACK(OnKeyPress), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(OnWindowDestroyed), nullptr);

  GtkWidget* fixed = gtk_fixed_new();
  gtk_widget_set_size_request(fixed, client_width, client_height);
  gtk_container_add(GTK_CONTAINER(window), fixed);
  gtk_widget_show(fixed);

  // Title bar only: no window menu, no minimise, maximise or close box.
  gtk_widget_realize(window);
  PaintBackground(window);
  GdkWindow* frame = gtk_widget_get_window(window);
  gdk_window_set_decorations(
      frame, GdkWMDecoration(GDK_DECOR_BORDER | GDK_DECOR_TITLE));
  gdk_window_set_functions(frame, GDK_FUNC_MOVE);

  g_gtk.window = window;
  g_gtk.fixed = fixed;
  g_gtk.caption = caption;
  g_gtk.loop_ended = false;
  g_gtk.client_width = client_width;
  g_gtk.client_height = client_height;
  g_gtk.controls.clear();
  g_gtk.tab_order.clear();
  if (!g_gtk.show_when_asked) gtk_widget_show(window);
  std::lock_guard lock(g_gtk.mutex);
  g_gtk.state = WindowState::kOpen;
  return true;
}

// GtkTreeView selects a row when it takes the focus without a cursor row.
// Giving it the top visible row as its cursor first, with selection off for
// the moment, leaves the selection to the user.
void PlaceCursorWithoutSelecting(GtkWidget* widget, gpointer) {
  GtkTreeView* view = GTK_TREE_VIEW(widget);
  GtkTreePath* cursor = nullptr;
  gtk_tree_view_get_cursor(view, &cursor, nullptr);
  if (cursor) {
    gtk_tree_path_free(cursor);
    return;
  }
  GtkTreePath* top = nullptr;
  if (!gtk_tree_view_get_visible_range(view, &top, nullptr)) return;
  GtkTreeSelection* selection = gtk_tree_view_get_selection(view);
  gtk_tree_selection_set_mode(selection, GTK_SELECTION_NONE);
  gtk_tree_view_set_cursor(view, top, nullptr, FALSE);
  gtk_tree_selection_set_mode(selection, GTK_SELECTION_SINGLE);
  gtk_tree_path_free(top);
}

void CreateList(int id, int x, int y, int width, int height,
                WindowFont* font) {
  if (!g_gtk.window) return;
  GtkListStore* rows = gtk_list_store_new(1, G_TYPE_STRING);
  GtkWidget* view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(rows));
  g_object_unref(rows);  // the view holds it
  gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(view), FALSE);
  gtk_tree_view_set_enable_search(GTK_TREE_VIEW(view), FALSE);
  gtk_tree_selection_set_mode(
      gtk_tree_view_get_selection(GTK_TREE_VIEW(view)), GTK_SELECTION_SINGLE);

  // One row per line, whatever the text holds; a long line is cut at the
  // right edge: the column asks for no width of its own and takes what the
  // list has, so the list never grows and never scrolls sideways.
  GtkCellRenderer* text = gtk_cell_renderer_text_new();
  g_object_set(text, "single-paragraph-mode", TRUE, "ellipsize",
               PANGO_ELLIPSIZE_NONE, nullptr);
  GtkTreeViewColumn* column =
      gtk_tree_view_column_new_with_attributes("", text, "text", 0, nullptr);
  gtk_tree_view_column_set_sizing(column, GTK_TREE_VIEW_COLUMN_FIXED);
  gtk_tree_view_column_set_fixed_width(column, 1);
  gtk_tree_view_column_set_expand(column, TRUE);
  gtk_tree_view_append_column(GTK_TREE_VIEW(view), column);
  gtk_tree_view_set_fixed_height_mode(GTK_TREE_VIEW(view), TRUE);
  g_signal_connect(view, "grab-focus", G_CALLBACK(PlaceCursorWithoutSelecting),
                   nullptr);
  ApplyFont(view, font);
  OfferListReading(GTK_TREE_VIEW(view));
  atk_object_set_name(gtk_widget_get_accessible(view), "Update log");

  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller),
                                 GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroller),
                                      GTK_SHADOW_IN);
  gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(scroller),
                                            FALSE);
  gtk_container_add(GTK_CONTAINER(scroller), view);
  PlaceControl(id, {scroller, view, rows, false}, x, y, width, height);
}

// The window's icon is the banner's left square (where its emblem is), the
// same picture as the Windows executable's icon.
void SetWindowIcon(GdkPixbuf* banner) {
  const int side = gdk_pixbuf_get_height(banner);
  const int left = std::min(5, gdk_pixbuf_get_width(banner) - side);
  if (left < 0) return;
  GdkPixbuf* square = gdk_pixbuf_new_subpixbuf(banner, left, 0, side, side);
  GList* icons = nullptr;
  for (int size : {16, 32, 48, 64})
    icons = g_list_append(icons, gdk_pixbuf_scale_simple(square, size, size,
                                                         GDK_INTERP_BILINEAR));
  gtk_window_set_icon_list(GTK_WINDOW(g_gtk.window), icons);
  g_list_free_full(icons, g_object_unref);
  g_object_unref(square);
}

void CreatePicture(int id, int x, int y, int width, int height,
                   const RgbBitmap& bitmap) {
  if (!g_gtk.window) return;
  // Cut at the client edge here, so the window keeps its size; the bitmap is
  // never scaled.
  GtkWidget* image = gtk_image_new();
  if (bitmap.width > 0) {
    GBytes* bytes = g_bytes_new(bitmap.rgb.data(), bitmap.rgb.size());
    GdkPixbuf* whole = gdk_pixbuf_new_from_bytes(
        bytes, GDK_COLORSPACE_RGB, FALSE, 8, bitmap.width, bitmap.height,
        3 * bitmap.width);
    g_bytes_unref(bytes);
    SetWindowIcon(whole);
    width = bitmap.width;
    height = bitmap.height;
    int shown_width = std::min(width, g_gtk.client_width - x);
    int shown_height = std::min(height, g_gtk.client_height - y);
    if (shown_width > 0 && shown_height > 0) {
      GdkPixbuf* shown =
          gdk_pixbuf_new_subpixbuf(whole, 0, 0, shown_width, shown_height);
      gtk_image_set_from_pixbuf(GTK_IMAGE(image), shown);
      g_object_unref(shown);
    }
    g_object_unref(whole);
  }
  gtk_widget_set_can_focus(image, FALSE);
  AtkObject* accessible = gtk_widget_get_accessible(image);
  atk_object_set_role(accessible, ATK_ROLE_IMAGE);
  atk_object_set_name(accessible, "Banner");
  gtk_widget_set_halign(image, GTK_ALIGN_START);
  gtk_widget_set_valign(image, GTK_ALIGN_START);
  PlaceControl(id, {image, nullptr, nullptr, false}, x, y,
               std::max(0, std::min(width, g_gtk.client_width - x)),
               std::max(0, std::min(height, g_gtk.client_height - y)));
}

// A text scale larger than the window was laid out for (GDK_DPI_SCALE, a
// desktop's large text) would cut the label at the button's fixed size: the
// label is drawn smaller instead, to fit.
void FitLabel(GtkWidget* button, int width, int height) {
  GtkWidget* label = gtk_bin_get_child(GTK_BIN(button));
  if (!GTK_IS_LABEL(label)) return;
  GtkStyleContext* style = gtk_widget_get_style_context(button);
  GtkBorder padding, border;
  gtk_style_context_get_padding(style, gtk_style_context_get_state(style),
                                &padding);
  gtk_style_context_get_border(style, gtk_style_context_get_state(style),
                               &border);
  const int room_width =
      width - padding.left - padding.right - border.left - border.right;
  const int room_height =
      height - padding.top - padding.bottom - border.top - border.bottom;
  GtkRequisition text;
  gtk_widget_get_preferred_size(label, nullptr, &text);
  if (room_width <= 0 || room_height <= 0 || text.width <= 0 ||
      text.height <= 0 || (text.width <= room_width && text.height <= room_height))
    return;
  const double scale = std::min(double(room_width) / text.width,
                                double(room_height) / text.height);
  PangoAttrList* attributes = pango_attr_list_new();
  pango_attr_list_insert(attributes, pango_attr_scale_new(scale));
  gtk_label_set_attributes(GTK_LABEL(label), attributes);
  pango_attr_list_unref(attributes);
}

void CreateButton(int id, const char* label, int x, int y, int width,
                  int height, WindowFont* font) {
  if (!g_gtk.window) return;
  GtkWidget* button = gtk_button_new_with_label(label);
  // The theme's minimum height and padding would make it larger than asked.
  AddWidgetCss(button,
               "button { min-height: 0; min-width: 0; padding: 0 4px; }");
  ApplyFont(button, font);
  g_signal_connect(button, "clicked", G_CALLBACK(OnButtonClicked), nullptr);
  PlaceControl(id, {button, button, nullptr, true}, x, y, width, height);
  FitLabel(button, width, height);
}

void HideControl(int id) {
  if (GtkControl* control = FindControl(id)) gtk_widget_hide(control->placed);
}

// A close request during a run on the main thread is kept for this loop.
void RunEventLoop() {
  while (g_gtk.window && !g_gtk.loop_ended)
    g_main_context_iteration(nullptr, TRUE);
}

void ServeUntil(const std::atomic<bool>& done) {
  while (!done.load()) g_main_context_iteration(nullptr, TRUE);
}

void Wake() {
  {
    std::lock_guard lock(g_gtk.mutex);
    g_gtk.changed.notify_all();
  }
  g_main_context_wakeup(nullptr);
}

void DestroyWindow() {
  GtkWidget* window = g_gtk.window;
  {
    std::lock_guard lock(g_gtk.mutex);
    g_gtk.state = WindowState::kNone;
  }
  g_gtk.window = nullptr;
  g_gtk.fixed = nullptr;
  g_gtk.controls.clear();
  g_gtk.tab_order.clear();
  // A window that went by itself is not destroyed again.
  if (!window) return;
  KeepCopiedText();
  gtk_widget_destroy(window);
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

void AdoptList(int, int) {}

GtkListStore* FindRows(int id) {
  GtkControl* control = FindControl(id);
  return control ? control->rows : nullptr;
}

void ListInsert(int id, int index, const std::string& text) {
  CallOnMainThread([&] {
    GtkListStore* rows = FindRows(id);
    if (!rows || index < 0 ||
        index > gtk_tree_model_iter_n_children(GTK_TREE_MODEL(rows), nullptr))
      return;
    GtkControl* list = FindControl(id);
    bool at_top = gtk_adjustment_get_value(gtk_scrolled_window_get_vadjustment(
                      GTK_SCROLLED_WINDOW(list->placed))) == 0;
    std::string shown = DisplayLineText(text);
    gtk_list_store_insert_with_values(rows, nullptr, index, 0, shown.c_str(),
                                      -1);
    // GtkTreeView would scroll to keep the old top row in view; a list shown
    // from its top stays at its top, so the newest lines are seen.
    if (at_top) {
      GtkTreePath* first = gtk_tree_path_new_first();
      gtk_tree_view_scroll_to_cell(GTK_TREE_VIEW(list->focusable), first,
                                   nullptr, TRUE, 0, 0);
      gtk_tree_path_free(first);
    }
  });
}

void ListReplace(int id, int index, const std::string& text) {
  CallOnMainThread([&] {
    GtkListStore* rows = FindRows(id);
    GtkTreeIter row;
    if (!rows || index < 0 ||
        !gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(rows), &row, nullptr,
                                       index))
      return;
    std::string shown = DisplayLineText(text);
    gtk_list_store_set(rows, &row, 0, shown.c_str(), -1);
  });
}

// Tells assistive technologies `text` (a screen reader speaks it), where
// the accessibility toolkit can make announcements.
void Announce(GtkWidget* widget, const std::string& text) {
  AtkObject* accessible = gtk_widget_get_accessible(widget);
  if (!text.empty() && accessible &&
      g_signal_lookup("announcement", G_OBJECT_TYPE(accessible)))
    g_signal_emit_by_name(accessible, "announcement", text.c_str());
}

// Asks for the user's attention when the window does not have the focus:
// the urgency hint on X11 (the window manager's "demands attention"), an
// activation request on Wayland, where the compositor decides what it shows.
void AskForAttention() {
  GtkWindow* window = GTK_WINDOW(g_gtk.window);
  if (gtk_window_is_active(window)) return;
  gtk_window_set_urgency_hint(window, TRUE);
  GdkDisplay* display = gtk_widget_get_display(g_gtk.window);
  if (g_str_has_prefix(G_OBJECT_TYPE_NAME(display), "GdkWayland"))
    gtk_window_present(window);
}

// The button shown during a run is its Close, its last step: the run has
// ended. Close becomes what Return activates, the outcome is announced and
// a window in the background asks for attention. The focus stays where it is.
void OnRunEnded(GtkWidget* button) {
  gtk_widget_set_can_default(button, TRUE);
  gtk_window_set_default(GTK_WINDOW(g_gtk.window), button);
  for (auto& [id, control] : g_gtk.controls)
    if (control.rows)
      Announce(control.focusable,
               RunOutcomeText(ListRows(GTK_TREE_VIEW(control.focusable))));
  AskForAttention();
}

void ShowControl(int id) {
  CallOnMainThread([&] {
    GtkControl* control = FindControl(id);
    if (!control) return;
    gtk_widget_show(control->placed);
    if (control->is_button) OnRunEnded(control->placed);
  });
}

}  // namespace

const WindowBackend kGtkWindowBackend = {
    "gtk",        CreateFont,    DeleteFont,   CreateWindow, CreateList,
    CreatePicture, CreateButton, HideControl, RunEventLoop, ServeUntil,
    DestroyWindow, AdoptList,    ListInsert,  ListReplace,  ShowControl,
    Wake,
};

bool GtkWindowWentByItself() { return g_gtk.went_by_itself; }

void ShowGtkWindowWhenAsked() { g_gtk.show_when_asked = true; }

void ShowGtkWindow() {
  if (g_gtk.window && !gtk_widget_get_visible(g_gtk.window))
    gtk_widget_show(g_gtk.window);
}
