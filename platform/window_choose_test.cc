// Choosing the GTK backend opens the display without GDK's GL probe: no GL
// library is ever loaded into the process. A binary of its own, so that
// nothing else has started GTK first.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "platform/window.h"
#include "platform/window_gtk_readback.h"
#include "tests/support/xvfb_display.h"

namespace {

testing::Environment* const kDisplay =
    testing::AddGlobalTestEnvironment(new XvfbEnvironment);

TEST(WindowChooseTest, OpensTheDisplayAndShowsAWindowWithoutGl) {
  const char* user_setting = std::getenv("GDK_GL");
  if (user_setting && std::strcmp(user_setting, "disable") != 0)
    GTEST_SKIP() << "GDK_GL=" << user_setting << " is the user's to keep";
  const WindowBackend& gtk = LoadedGtkBackend();
  ASSERT_EQ(ChooseWindowBackend(), &gtk);
  ASSERT_TRUE(gtk.create_window("GL check", 0, 0, 600, 300));
  for (const char* library : {"libGL.so.1", "libGLX.so.0", "libEGL.so.1"})
    EXPECT_EQ(dlopen(library, RTLD_LAZY | RTLD_NOLOAD), nullptr)
        << library << " was loaded";
  gtk.destroy_window();
}

}  // namespace
