#pragma once
#include <QApplication>
#include <gtest/gtest.h>

namespace lv::test {

// gui tests need no display: Qt draws into memory.
inline int runGuiTests(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

}  // namespace lv::test
