// What the GTK window's list offers besides its rows: copying a line or the
// whole list, and the whole text of a line wider than the list as a tooltip.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

/// Gives `view` (a one-column list of text rows) Ctrl+C and Ctrl+Insert for
/// the selected line, and a context menu (right click, the Menu key,
/// Shift+F10) with "Copy line" and "Copy all"; and tooltips for cut lines.
void OfferListReading(GtkTreeView* view);

/// The rows of `view`'s model, top first.
std::vector<std::string> ListRows(GtkTreeView* view);

/// Hands what was copied to the display's clipboard manager, where one runs,
/// so that it can be pasted once the window has gone.
void KeepCopiedText();
