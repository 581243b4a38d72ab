// Choosing the window backend: with nothing naming a display the console
// serves and neither a viewer nor GTK is started; with a display the viewer
// opens it without GDK's GL probe, unless the user's own GDK_GL asks for it.
#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "window/window.h"
#include "window/viewer_client.h"
#include "tests/support/viewer_readback.h"
#include "tests/support/scoped_temp_dir.h"
#include "tests/support/xvfb_display.h"

namespace {

testing::Environment* const kDisplay =
    testing::AddGlobalTestEnvironment(new XvfbEnvironment);

// Sets or (with nullopt) removes a variable until the end of the scope.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, std::optional<std::string> value)
      : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
  }
  ~ScopedVariable() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(WindowChooseTest, WithoutADisplayNamedNeitherViewerNorGtkStart) {
  ScopedTempDir runtime;  // a runtime folder without a Wayland socket
  ScopedVariable display("DISPLAY", std::nullopt);
  ScopedVariable wayland("WAYLAND_DISPLAY", "");
  ScopedVariable runtime_dir("XDG_RUNTIME_DIR", runtime.path);
  EXPECT_EQ(ChooseWindowBackend(), &kConsoleWindowBackend);
  EXPECT_EQ(ViewerProcessId(), -1);
  EXPECT_EQ(dlopen("libgtk-3.so.0", RTLD_LAZY | RTLD_NOLOAD), nullptr);
}

// Whether the viewer's process has a GL library loaded.
bool ViewerLoadedGl() {
  std::ifstream maps("/proc/" + std::to_string(ViewerProcessId()) + "/maps");
  std::stringstream text;
  text << maps.rdbuf();
  for (const char* library : {"libGL.so", "libGLX.so", "libEGL.so"})
    if (text.str().find(library) != std::string::npos) return true;
  return false;
}

// The window draws nothing with GL, so the viewer turns GDK's probe off; a
// GDK_GL the user set, even empty, is theirs and brings the probe back.
TEST(WindowChooseTest, GlProbeOffUnlessTheUserSetGdkGl) {
  struct Case {
    std::optional<std::string> user_setting;
    bool gl_loaded;
  };
  const Case cases[] = {{std::nullopt, false}, {"", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user_setting ? "GDK_GL=" + *c.user_setting : "no GDK_GL");
    ScopedVariable gdk_gl("GDK_GL", c.user_setting);
    const WindowBackend* window = ChooseWindowBackend();
    ASSERT_EQ(window, &kViewerWindowBackend);
    // Answered once the viewer has opened its display and made the window.
    ASSERT_TRUE(window->create_window("GL check", 0, 0, 600, 300));
    ASSERT_TRUE(InspectViewerWindow().exists);
    EXPECT_EQ(ViewerLoadedGl(), c.gl_loaded);
    window->destroy_window();
  }
}

}  // namespace
