/*
 * Checks the display switch against the fixture's 1280x1024 Xvfb: each test fills VidpumpState
 * with a client size, calls ChangeResolution, and compares the real screen (read through the
 * fixture's Screen) and the fields it recorded before calling RestoreDisplayMode. The recorded
 * saved mode, not DisplaySize, decides what a restore goes back to.
 */
#include <gtest/gtest.h>

#include "tests/support/x11_test_tools.h"
#include "vidpump/display_mode.h"
#include "vidpump/tests/display_mode_fixture.h"

namespace cv::vidpump {
namespace {

class DisplayModeTest : public DisplayModeFixture {
 protected:
  // Fresh for each test, so the only values it holds are the ones a test sets.
  VidpumpState state_;
};

TEST_F(DisplayModeTest, SwitchesToTheClientSizeAndBack) {
  state_.ClientWidth = 1024;
  state_.ClientHeight = 768;
  EXPECT_EQ(ChangeResolution(*config_, state_), 0);
  EXPECT_EQ(Screen(), (std::pair<int, int>{1024, 768}));
  EXPECT_EQ(state_.DisplaySize, PackSize(1024, 768));
  EXPECT_EQ(state_.ColorDepth, 32);
  // The mode from before the switch is kept here; RestoreDisplayMode returns to it.
  EXPECT_EQ(state_.SavedDisplayMode.width, 1280);
  RestoreDisplayMode(state_);
  EXPECT_EQ(Screen(), (std::pair<int, int>{1280, 1024}));
  // Nothing left to undo: a second call changes nothing.
  ASSERT_TRUE(test::SetMode(xvfb_.display(), 1024, 768));
  // The saved mode was used up by the first restore, so the display stays in the size set by hand.
  RestoreDisplayMode(state_);
  EXPECT_EQ(Screen(), (std::pair<int, int>{1024, 768}));
}

TEST_F(DisplayModeTest, DisplayAlreadyInTheClientSizeIsLeftAlone) {
  state_.ClientWidth = 1280;
  state_.ClientHeight = 1024;
  EXPECT_EQ(ChangeResolution(*config_, state_), 0);
  EXPECT_EQ(state_.DisplaySize, PackSize(1280, 1024));
  EXPECT_EQ(state_.SavedDisplayMode.width, 1280);
  RestoreDisplayMode(state_);
  EXPECT_EQ(Screen(), (std::pair<int, int>{1280, 1024}));
}

TEST_F(DisplayModeTest, SizeWithoutAModeIsTriedAndRefused) {
  state_.ClientWidth = 1000;
  state_.ClientHeight = 700;
  // The fixture added no 1000x700 mode, so the switch is refused and the screen keeps 1280x1024.
  EXPECT_EQ(ChangeResolution(*config_, state_), EINVAL);
  EXPECT_EQ(Screen(), (std::pair<int, int>{1280, 1024}));
  // The requested size is recorded even though no switch happened.
  EXPECT_EQ(state_.DisplaySize, PackSize(1000, 700));
  RestoreDisplayMode(state_);
  EXPECT_EQ(Screen(), (std::pair<int, int>{1280, 1024}));
}

TEST_F(DisplayModeTest, RestoresEvenWhenTheRecordedSizeMatchesTheSavedMode) {
  // After a switch to another monitor the recorded size is that monitor's,
  // which may equal the saved mode while the display is still changed.
  state_.ClientWidth = 1024;
  state_.ClientHeight = 768;
  ASSERT_EQ(ChangeResolution(*config_, state_), 0);
  // Makes DisplaySize equal to the saved mode, so a restore that compared the two would skip its
  // work.
  state_.DisplaySize = PackSize(1280, 1024);
  RestoreDisplayMode(state_);
  EXPECT_EQ(Screen(), (std::pair<int, int>{1280, 1024}));
}

TEST_F(DisplayModeTest, CheckDesktopNeverSwitches) {
  // Two calls in a row each return 0.
  EXPECT_EQ(CheckDesktop(), 0);
  EXPECT_EQ(CheckDesktop(), 0);
}

}  // namespace
}  // namespace cv::vidpump
