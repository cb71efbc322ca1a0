#pragma once
// A private 1280x1024 Xvfb that also lists 1024x768 (a size a viewer asks
// for), DISPLAY pointed at it and its display configuration open. The mode
// is set back to 1280x1024 after each test.
#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "platform/display_modes.h"
#include "tests/support/test_env.h"
#include "tests/support/x11_test_tools.h"
#include "tests/support/xvfb_server.h"

namespace cv::vidpump {

class DisplayModeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.started()) << xvfb_.error();
    env_.Set("DISPLAY", xvfb_.display());  // vidpump opens its own connections
    ASSERT_TRUE(cv::test::AddMode(xvfb_.display(), 1024, 768));
    auto config = platform::DisplayConfig::Open(xvfb_.display());
    ASSERT_TRUE(config);
    config_ = std::move(*config);
  }
  void TearDown() override { cv::test::SetMode(xvfb_.display(), 1280, 1024); }

  // The screen's size now; 0 x 0 when it cannot be read.
  std::pair<int, int> Screen() {
    auto mode = config_->CurrentMode();
    return mode ? std::pair<int, int>{mode->screen_width, mode->screen_height} : std::pair<int, int>{0, 0};
  }

  cv::test::TempEnv env_;
  cv::test::XvfbServer xvfb_{{.width = 1280, .height = 1024}};
  std::unique_ptr<platform::DisplayConfig> config_;
};

}  // namespace cv::vidpump
