// The floor the tool's start-up is measured against: a plain GTK 3 program
// with default settings showing a 600 x 300 window with a list and a button.
// It ends when its window is closed.
#include <gtk/gtk.h>

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) return 1;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Minimal window");
  gtk_window_set_default_size(GTK_WINDOW(window), 600, 300);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  GtkListStore* rows = gtk_list_store_new(1, G_TYPE_STRING);
  gtk_list_store_insert_with_values(rows, nullptr, 0, 0, "A line", -1);
  GtkWidget* list = gtk_tree_view_new_with_model(GTK_TREE_MODEL(rows));
  g_object_unref(rows);
  gtk_tree_view_append_column(
      GTK_TREE_VIEW(list),
      gtk_tree_view_column_new_with_attributes(
          "", gtk_cell_renderer_text_new(), "text", 0, nullptr));
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_container_add(GTK_CONTAINER(scroller), list);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(box), scroller, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(box), gtk_button_new_with_label("Close"), FALSE,
                     FALSE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
