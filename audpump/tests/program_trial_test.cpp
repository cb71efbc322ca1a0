// audpump's trial start on its own default port 6794 (these tests hold the
// port's lock): it sends the format message and ends with 2, or ends with
// -2 when nothing listens there.
#include <gtest/gtest.h>

#include "audpump/audpump_state.h"
#include "audpump/tests/audio_link_peer.h"
#include "audpump/tests/program_session.h"

namespace cv::audpump::test {
namespace {

TEST(TrialStartTest, SendsTheFormatToItsDefaultPortAndEndsWithTwo) {
  cv::test::TempEnv env;
  env.Set("PULSE_SERVER", "unix:" + env.Path("no-such-server"));
  AudioLinkPeer peer(kDefaultPort);
  ASSERT_TRUE(peer.listening()) << "port " << kDefaultPort << " is taken";
  peer.Start();
  auto program = platform::ChildProcess::Spawn("audpump", {"-f"}, BinDir());
  ASSERT_TRUE(program);
  EXPECT_EQ(program->Wait(10000), std::optional<int>(2));
  auto format = peer.WaitFormat(1000);
  ASSERT_TRUE(format);
  // Nothing was set up for a trial: no audio.
  EXPECT_EQ(format->sample_rate, 0u);
  EXPECT_EQ(peer.PacketCount(), 0u);
}

TEST(TrialStartTest, EndsWithMinusTwoWhenNothingListens) {
  cv::test::TempEnv env;
  env.Set("PULSE_SERVER", "unix:" + env.Path("no-such-server"));
  auto program = platform::ChildProcess::Spawn("audpump", {"/f"}, BinDir());
  ASSERT_TRUE(program);
  EXPECT_EQ(program->Wait(10000), std::optional<int>(254));
}

}  // namespace
}  // namespace cv::audpump::test
