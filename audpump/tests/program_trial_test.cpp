// audpump's trial start on its own default port 6794 (these tests hold the
// port's lock): it sends the format message and ends with 2, or ends with
// -2 when nothing listens there.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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
  // The port held bound but not listening: connections are refused and no
  // other program on the machine can take it meanwhile.
  const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kDefaultPort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(holder);
    GTEST_SKIP() << "port " << kDefaultPort << " is in use by another program";
  }
  auto program = platform::ChildProcess::Spawn("audpump", {"/f"}, BinDir());
  ASSERT_TRUE(program);
  EXPECT_EQ(program->Wait(10000), std::optional<int>(254));
  ::close(holder);
}

}  // namespace
}  // namespace cv::audpump::test
