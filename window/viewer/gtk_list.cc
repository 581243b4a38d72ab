// Copying from the GTK window's list and showing its cut lines whole. The
// copied text is the rows as shown: UTF-8, one row per line.
#include "window/viewer/gtk_list.h"

namespace {

// Global: whether this process has put text on the clipboard.
bool g_copied = false;

// Reads column 0, the only one the list has. GTK hands back its own copy, which is freed here, and
// a row with no text gives an empty line.
std::string RowText(GtkTreeModel* model, GtkTreeIter* row) {
  gchar* text = nullptr;
  gtk_tree_model_get(model, row, 0, &text, -1);
  std::string line = text ? text : "";
  g_free(text);
  return line;
}

// Sets g_copied, so that KeepCopiedText asks the clipboard manager to keep the text only after
// this process has copied something.
void Copy(const std::string& text) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_set_text(clipboard, text.data(), int(text.size()));
  // Any manager may keep it (all the targets GTK offers for text).
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  g_copied = true;
}

// gtk_tree_selection_get_selected works in single or browse mode only; the list is built in single
// mode. It fills `model` and `row` only when a row is selected.
bool SelectedRow(GtkTreeView* view, GtkTreeModel** model, GtkTreeIter* row) {
  return gtk_tree_selection_get_selected(gtk_tree_view_get_selection(view),
                                         model, row);
}

void CopyLine(GtkTreeView* view) {
  GtkTreeModel* model = nullptr;
  GtkTreeIter row;
  if (SelectedRow(view, &model, &row)) Copy(RowText(model, &row));
}

// Every line ends with a newline, the last one too: rows "a" and "b" copy as "a\nb\n". An empty
// list copies nothing, so the clipboard keeps what it held.
void CopyAll(GtkTreeView* view) {
  std::string all;
  for (const std::string& line : ListRows(view)) all += line + '\n';
  if (!all.empty()) Copy(all);
}

void OnCopyLine(GtkMenuItem*, gpointer view) {
  CopyLine(GTK_TREE_VIEW(view));
}

void OnCopyAll(GtkMenuItem*, gpointer view) { CopyAll(GTK_TREE_VIEW(view)); }

// The item is returned so that ListMenu can store it on the menu, where OpenMenu finds it to
// enable or disable it.
GtkWidget* AddMenuItem(GtkWidget* menu, const char* label, GCallback copy,
                       GtkTreeView* view) {
  GtkWidget* item = gtk_menu_item_new_with_mnemonic(label);
  g_signal_connect(item, "activate", copy, view);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  gtk_widget_show(item);
  return item;
}

// The menu is made once and kept with the list; each opening says what
// there is to copy.
GtkWidget* ListMenu(GtkTreeView* view) {
  // Cached on the view under "dbupdate-menu", so later openings reuse the same menu and its two
  // items.
  if (auto* menu = static_cast<GtkWidget*>(
          g_object_get_data(G_OBJECT(view), "dbupdate-menu")))
    return menu;
  GtkWidget* menu = gtk_menu_new();
  g_object_set_data(G_OBJECT(menu), "copy-line",
                    AddMenuItem(menu, "Copy _line", G_CALLBACK(OnCopyLine), view));
  g_object_set_data(G_OBJECT(menu), "copy-all",
                    AddMenuItem(menu, "Copy _all", G_CALLBACK(OnCopyAll), view));
  gtk_menu_attach_to_widget(GTK_MENU(menu), GTK_WIDGET(view), nullptr);
  g_object_set_data(G_OBJECT(view), "dbupdate-menu", menu);
  return menu;
}

// Enables or disables both items on every opening, because the selection and the row count change
// between openings.
void OpenMenu(GtkTreeView* view, const GdkEvent* click) {
  GtkWidget* menu = ListMenu(view);
  GtkTreeModel* model = nullptr;
  GtkTreeIter row;
  gtk_widget_set_sensitive(
      GTK_WIDGET(g_object_get_data(G_OBJECT(menu), "copy-line")),
      SelectedRow(view, &model, &row));
  gtk_widget_set_sensitive(
      GTK_WIDGET(g_object_get_data(G_OBJECT(menu), "copy-all")),
      gtk_tree_model_iter_n_children(gtk_tree_view_get_model(view), nullptr) > 0);
  // A click pops up at the pointer. The Menu key or Shift+F10 comes through "popup-menu" with no
  // event, so the menu opens at the view's top-left corner with its first item selected for the
  // keyboard.
  if (click) {
    gtk_menu_popup_at_pointer(GTK_MENU(menu), click);
  } else {
    gtk_menu_popup_at_widget(GTK_MENU(menu), GTK_WIDGET(view),
                             GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                             nullptr);
    gtk_menu_shell_select_first(GTK_MENU_SHELL(menu), FALSE);
  }
}

gboolean OnPopupMenu(GtkWidget* view, gpointer) {
  OpenMenu(GTK_TREE_VIEW(view), nullptr);
  return TRUE;
}

// A right click selects the line under the pointer, as a click would, and
// opens the menu for it; the focus stays where it was.
gboolean OnButtonPress(GtkWidget* widget, GdkEventButton* event, gpointer) {
  // A double click arrives as a different event type and is passed on. Returning FALSE leaves
  // ordinary clicks to the view.
  if (event->type != GDK_BUTTON_PRESS ||
      !gdk_event_triggers_context_menu(reinterpret_cast<GdkEvent*>(event)))
    return FALSE;
  GtkTreeView* view = GTK_TREE_VIEW(widget);
  GtkTreePath* path = nullptr;
  // A click below the last row selects nothing, and the earlier selection stays.
  if (gtk_tree_view_get_path_at_pos(view, int(event->x), int(event->y), &path,
                                    nullptr, nullptr, nullptr)) {
    gtk_tree_selection_select_path(gtk_tree_view_get_selection(view), path);
    gtk_tree_path_free(path);
  }
  OpenMenu(view, reinterpret_cast<GdkEvent*>(event));
  return TRUE;
}

gboolean OnKeyPress(GtkWidget* view, GdkEventKey* event, gpointer) {
  // The default mask drops lock keys, so Caps Lock does not block Ctrl+C; it then reports
  // GDK_KEY_C, which is why both cases are listed. Ctrl+Shift+C does not match, because only
  // Control may be held.
  const GdkModifierType modifiers =
      GdkModifierType(event->state & gtk_accelerator_get_default_mod_mask());
  if (modifiers != GDK_CONTROL_MASK) return FALSE;
  switch (event->keyval) {
    case GDK_KEY_c:
    case GDK_KEY_C:
    case GDK_KEY_Insert:
    case GDK_KEY_KP_Insert:
      CopyLine(GTK_TREE_VIEW(view));
      return TRUE;
  }
  return FALSE;
}

// Whether `text` is wider than the column shows it.
bool IsCut(GtkTreeView* view, const std::string& text) {
  // Measures the text in the view's own font and adds the renderer's horizontal padding on both
  // sides. With text 590 px wide, padding 2 and a column 580 px wide, 594 > 580, so the line
  // counts as cut.
  GtkTreeViewColumn* column = gtk_tree_view_get_column(view, 0);
  PangoLayout* layout =
      gtk_widget_create_pango_layout(GTK_WIDGET(view), text.c_str());
  int width = 0;
  pango_layout_get_pixel_size(layout, &width, nullptr);
  g_object_unref(layout);
  int padding = 0;
  GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(column));
  if (cells) gtk_cell_renderer_get_padding(GTK_CELL_RENDERER(cells->data),
                                           &padding, nullptr);
  g_list_free(cells);
  return width + 2 * padding > gtk_tree_view_column_get_width(column);
}

// The line under the pointer, or the cursor's line in keyboard mode, shown
// whole when the list cuts it.
gboolean OnQueryTooltip(GtkWidget* widget, int x, int y, gboolean keyboard,
                        GtkTooltip* tooltip, gpointer) {
  GtkTreeView* view = GTK_TREE_VIEW(widget);
  GtkTreeModel* model = nullptr;
  GtkTreePath* path = nullptr;
  GtkTreeIter row;
  // Turns the widget coordinates into a row; in keyboard mode it takes the cursor's row. Over
  // empty space there is no row and no tooltip.
  if (!gtk_tree_view_get_tooltip_context(view, &x, &y, keyboard, &model, &path,
                                         &row))
    return FALSE;
  std::string text = RowText(model, &row);
  const bool cut = IsCut(view, text);
  if (cut) {
    gtk_tooltip_set_text(tooltip, text.c_str());
    // Ties the tooltip to this row's area, so moving to another row asks again.
    gtk_tree_view_set_tooltip_row(view, tooltip, path);
  }
  gtk_tree_path_free(path);
  return cut;
}

}  // namespace

// Each handler returns FALSE for keys and clicks it does not use, so the view's own navigation
// still works.
void OfferListReading(GtkTreeView* view) {
  g_signal_connect(view, "key-press-event", G_CALLBACK(OnKeyPress), nullptr);
  g_signal_connect(view, "popup-menu", G_CALLBACK(OnPopupMenu), nullptr);
  g_signal_connect(view, "button-press-event", G_CALLBACK(OnButtonPress),
                   nullptr);
  gtk_widget_set_has_tooltip(GTK_WIDGET(view), TRUE);
  g_signal_connect(view, "query-tooltip", G_CALLBACK(OnQueryTooltip), nullptr);
}

std::vector<std::string> ListRows(GtkTreeView* view) {
  std::vector<std::string> lines;
  GtkTreeModel* model = gtk_tree_view_get_model(view);
  GtkTreeIter row;
  for (bool more = gtk_tree_model_get_iter_first(model, &row); more;
       more = gtk_tree_model_iter_next(model, &row))
    lines.push_back(RowText(model, &row));
  return lines;
}

// Called by DestroyWindow before the window goes.
void KeepCopiedText() {
  if (g_copied) gtk_clipboard_store(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
}
