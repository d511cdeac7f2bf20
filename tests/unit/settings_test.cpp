#include <cstdlib>

#include <gtest/gtest.h>

#include "core/Settings.h"

TEST(Settings, EnvironmentOverridesShippedDefault) {
  ::unsetenv("LV_TEST_SETTING");
  EXPECT_EQ(lv::setting("LV_TEST_SETTING", "shipped"), "shipped");
  ::setenv("LV_TEST_SETTING", "override", 1);
  EXPECT_EQ(lv::setting("LV_TEST_SETTING", "shipped"), "override");
  ::setenv("LV_TEST_SETTING", "", 1);
  EXPECT_EQ(lv::setting("LV_TEST_SETTING", "shipped"), "shipped");
  ::unsetenv("LV_TEST_SETTING");
}
