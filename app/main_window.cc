// The main window's layout: client coordinates and sizes of every control.
#include "app/main_window.h"

#include "app/log.h"
#include "app/run_state.h"
#include "window/window.h"

void OpenMainWindow(const WindowBackend* window) {
  if (!window->create_window("Orvanel : Database Update", 278, 264, 600, 300))
    return;
  window->create_list(kLogListId, 0, 70, 600, 181, g_run_state.UiFont);
  // The picture takes its bitmap's size (800 x 70); 796 x 70 holds only
  // when there is no bitmap.
  window->create_picture(kBannerImageId, 0, 0, 796, 70,
                         g_run_state.BannerBitmap);
  window->create_button(kCloseButtonId, "Close", 540, 260, 53, 26,
                        g_run_state.UiFont);
  window->hide_control(kCloseButtonId);
  SetLogWindow(window);
}
