// The database layer over a driver manager that refuses the environment's
// attributes: the test driver stands in for the driver manager (CMake puts it
// first on this test's library path as libodbc.so.2).
#include <dlfcn.h>

#include <gtest/gtest.h>

#include "update/database.h"

namespace {

TEST(DatabaseEnvironmentTest, RefusedAttributesFreeTheEnvironment) {
  ASSERT_NE(std::getenv("DBUPDATE_TEST_REFUSE_ENV_ATTR"), nullptr);
  EXPECT_EQ(InitDatabaseEnvironment(), nullptr);
  // The test driver, loaded as the driver manager, counts the handles.
  auto live = reinterpret_cast<int (*)()>(
      dlsym(RTLD_DEFAULT, "TestDriverLiveEnvironments"));
  ASSERT_NE(live, nullptr) << "the test driver is not the driver manager";
  EXPECT_EQ(live(), 0);
  // Nor is anything else possible without an environment.
  EXPECT_EQ(OpenConnection("any", "any", "any"), ConnectOutcome::kRefused);
}

}  // namespace
