// main() of the window's tests: the offscreen platform (no X server needed),
// the application set up as deskhost sets it up, then every test.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "deskhost/ui/app_setup.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::testing::InitGoogleTest(&argc, argv);
  cv::ui::PrepareApplication();
  QApplication app(argc, argv);
  cv::ui::LoadApplicationFonts();
  return RUN_ALL_TESTS();
}
