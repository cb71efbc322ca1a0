// The default output's mute flag against a private PulseAudio with a null
// sink: read after pactl set it either way, set by us either way, and the
// results without a server or without a default output.
#include "deskhost/server/system_mute.h"

#include <gtest/gtest.h>

#include <memory>

#include "tests/support/pulse_server.h"
#include "tests/support/test_env.h"

namespace cv::deskhost {
namespace {

class SystemMuteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pulse_ = std::make_unique<test::PulseServer>();
    ASSERT_TRUE(pulse_->started()) << pulse_->error();
    env_.Set("PULSE_SERVER", pulse_->address());
  }

  // The flag as we read it; -1 when the read failed.
  int Muted() {
    int muted = -1;
    EXPECT_EQ(GetSystemMuteState(&muted), 0);
    return muted;
  }

  test::TempEnv env_;
  std::unique_ptr<test::PulseServer> pulse_;
};

TEST_F(SystemMuteTest, ReadsTheFlagThatPactlSets) {
  ASSERT_EQ(pulse_->Pactl({"set-sink-mute", pulse_->sink_name(), "1"}), 0);
  EXPECT_EQ(Muted(), 1);
  ASSERT_EQ(pulse_->Pactl({"set-sink-mute", pulse_->sink_name(), "0"}), 0);
  EXPECT_EQ(Muted(), 0);
}

TEST_F(SystemMuteTest, SetsTheFlagBothWays) {
  EXPECT_EQ(SetSystemMuteState(1), 0);
  EXPECT_EQ(Muted(), 1);
  // pactl's toggle starts from the state we set.
  ASSERT_EQ(pulse_->Pactl({"set-sink-mute", pulse_->sink_name(), "toggle"}), 0);
  EXPECT_EQ(Muted(), 0);
  EXPECT_EQ(SetSystemMuteState(1), 0);
  EXPECT_EQ(SetSystemMuteState(0), 0);
  ASSERT_EQ(pulse_->Pactl({"set-sink-mute", pulse_->sink_name(), "toggle"}), 0);
  EXPECT_EQ(Muted(), 1);
}

TEST_F(SystemMuteTest, NoServerGivesOneAndLeavesTheFlag) {
  env_.Set("PULSE_SERVER", "unix:" + env_.Path("nothing-here"));
  int muted = 7;
  EXPECT_EQ(GetSystemMuteState(&muted), 1);
  EXPECT_EQ(muted, 7);
  EXPECT_EQ(SetSystemMuteState(1), 1);
}

TEST_F(SystemMuteTest, ServerThatWentAwayGivesOne) {
  pulse_->Stop();
  int muted = 7;
  EXPECT_EQ(GetSystemMuteState(&muted), 1);
  EXPECT_EQ(muted, 7);
}

TEST_F(SystemMuteTest, NoDefaultOutputGivesOneAndLeavesTheFlag) {
  ASSERT_EQ(pulse_->Pactl({"unload-module", "module-null-sink"}), 0);
  int muted = 7;
  EXPECT_EQ(GetSystemMuteState(&muted), 1);
  EXPECT_EQ(muted, 7);
  EXPECT_EQ(SetSystemMuteState(0), 1);
}

}  // namespace
}  // namespace cv::deskhost
