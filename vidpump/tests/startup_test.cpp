/*
 * Checks vidpump's start-up helpers one at a time. It covers command-line parsing into a
 * VidpumpState, the feature bits and encoder quality taken from the settings hive, the usage line,
 * and the loopback connect order, with attempts and sleeps recorded through an injected
 * LoopbackDialer. The exact-size send and receive helpers run over real loopback socket pairs,
 * including a check that a frame's header and data reach the viewer in one read. Shutdown runs in
 * forked death-test children, so exit codes and the GdiExitEvent signal can be watched from
 * outside.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "platform/named_event.h"
#include "platform/settings_hive.h"
#include "platform/socket.h"
#include "tests/support/test_env.h"
#include "vidpump/startup.h"
#include "tests/support/test_ports.h"

namespace cv::vidpump {
namespace {

// One argument list and whether ParseCommandLine should set usage for it; the list is placed after
// a fixed program name.
struct ParseCase {
  std::vector<const char*> args;  // after argv[0]
  bool usage;
};

class ParseCommandLineTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseCommandLineTest, UnusableSwitchesAskForTheUsageText) {
  std::vector<const char*> argv = {"vidpump"};
  // argv[0] is always "vidpump" here, so each case lists only the switches under test.
  argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
  // A fresh state per case keeps values parsed by one case out of the next.
  VidpumpState state;
  const CommandLine cl = ParseCommandLine(static_cast<int>(argv.size()), argv.data(), state);
  EXPECT_EQ(cl.usage, GetParam().usage);
}

// Worked cases: widths or heights of 1023, 767, 0 and 8194 ask for usage while 2,2 and 8192,8192
// pass. Malformed pairs ("1024x768", three numbers, a negative, an overflowing number), ports 0,
// 65536 and "12ab", a bad -b and a non-hex -c also ask for it. "/h" counts like "-h". A stray
// word, or a "-p" with no value after it, does not.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseCommandLineTest,
    ::testing::Values(ParseCase{{"-h"}, true}, ParseCase{{"/h"}, true}, ParseCase{{"-x"}, true}, ParseCase{{"-"}, true},
                      ParseCase{{"-r", "1023,768"}, true}, ParseCase{{"-r", "1024,767"}, true},
                      ParseCase{{"-r", "0,0"}, true}, ParseCase{{"-r", "8194,768"}, true},
                      ParseCase{{"-r", "99999999999,2"}, true}, ParseCase{{"-r", "-1024,768"}, true},
                      ParseCase{{"-r", "1024x768"}, true}, ParseCase{{"-r", "1024,768,1"}, true},
                      ParseCase{{"-p", "0"}, true}, ParseCase{{"-p", "65536"}, true}, ParseCase{{"-p", "12ab"}, true},
                      ParseCase{{"-b", "-1"}, true}, ParseCase{{"-b", "ten"}, true}, ParseCase{{"-c", "zz"}, true},
                      ParseCase{{"-r", "2,2"}, false}, ParseCase{{"-r", "8192,8192"}, false},
                      ParseCase{{"-p", "16784", "-r", "1024,768", "-c", "0x0000000e,0x00000001"}, false},
                      ParseCase{{"stray", "-f"}, false}, ParseCase{{"-p"}, false}));

TEST(ParseCommandLineTest, SetsTheStateAndNeverReadsArgvZero) {
  // argv[0] looks like a switch; only the elements after it are read.
  const char* argv[] = {"-h", "-p", "16784", "-r", "1280,720", "-c", "0x0000000E,0x00000001", "/b", "3", "-f"};
  VidpumpState state;
  // All ten elements are passed; the "-h" at index 0 must not set usage.
  const CommandLine cl = ParseCommandLine(10, argv, state);
  EXPECT_FALSE(cl.usage);
  // Set by the trailing "-f".
  EXPECT_TRUE(cl.trial);
  EXPECT_EQ(state.LoopbackPort, 16784);
  EXPECT_EQ(state.ClientWidth, 1280);
  EXPECT_EQ(state.ClientHeight, 720);
  // One -r sets both the client size and the encode size.
  EXPECT_EQ(state.EncodeWidth, 1280);
  EXPECT_EQ(state.EncodeHeight, 720);
  // The first -c word is read as hex, with upper-case digits accepted: "0x0000000E" becomes 0xE.
  EXPECT_EQ(state.OptionalFeatures, 0xEu);
  // "/b" is accepted like "-b" and sets both the mode flag and the seconds.
  EXPECT_TRUE(state.BenchmarkMode);
  EXPECT_EQ(state.BenchmarkSeconds, 3);

  // With no switches the state keeps its defaults: port 6784, 1024x768, no benchmark.
  VidpumpState defaults;
  const char* none[] = {"vidpump"};
  ParseCommandLine(1, none, defaults);
  EXPECT_EQ(defaults.LoopbackPort, 6784);
  EXPECT_EQ(defaults.ClientWidth, 1024);
  EXPECT_EQ(defaults.ClientHeight, 768);
  EXPECT_FALSE(defaults.BenchmarkMode);
}

// The first -c word's flags, and the encoder quality that a wide-area link
// takes from the system settings.
struct FeatureCase {
  const char* name;
  uint32_t features;
  // nullopt means the value is never written, as opposed to being written as 0.
  std::optional<uint32_t> video_quality;  // VideoQuality in the system hive
  bool flow, av_sync, unicode, wan;
  uint32_t quality;
};

class ApplyFeaturesTest : public ::testing::TestWithParam<FeatureCase> {};

TEST_P(ApplyFeaturesTest, SetsTheFlagsAndTheQuality) {
  const FeatureCase& c = GetParam();
  // The environment is set up before the hive write below, so the write goes to this test's
  // environment.
  test::TempEnv env;
  if (c.video_quality) {
    ASSERT_TRUE(platform::SettingsHive::System().SetDword(platform::kProductKey, "VideoQuality", *c.video_quality));
  }
  VidpumpState state;
  state.OptionalFeatures = c.features;
  ApplyFeatures(state);
  EXPECT_EQ(state.FlowControl, c.flow);
  EXPECT_EQ(state.AvSync, c.av_sync);
  EXPECT_EQ(state.UnicodeKeys, c.unicode);
  EXPECT_EQ(state.WanTransport, c.wan);
  EXPECT_EQ(state.Quality, c.quality);
}

// From these cases, bit 0x1 turns on FlowControl and 0x8 turns on WanTransport. Bits 0x2 and 0x4
// together give AvSync and UnicodeKeys. Quality is 27 without WAN. With WAN it is 32 when
// VideoQuality is missing or 0, and 25 when VideoQuality is 25. Bits above 0xF change nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, ApplyFeaturesTest,
    ::testing::Values(FeatureCase{"None", 0x0, std::nullopt, false, false, false, false, 27},
                      FeatureCase{"FlowControl", 0x1, std::nullopt, true, false, false, false, 27},
                      FeatureCase{"WanWithoutSetting", 0xE, std::nullopt, false, true, true, true, 32},
                      FeatureCase{"WanWithZero", 0xE, 0u, false, true, true, true, 32},
                      FeatureCase{"WanWith25", 0x8, 25u, false, false, false, true, 25},
                      FeatureCase{"LanIgnoresTheSetting", 0x7, 25u, true, true, true, false, 27},
                      FeatureCase{"UnknownBitsIgnored", 0xFFFFFFF0, 25u, false, false, false, false, 27}),
    [](const auto& info) { return std::string(info.param.name); });

// The usage line ends in a newline and names neither -c nor -f.
TEST(UsageTextTest, IsTheDocumentedLine) {
  EXPECT_EQ(UsageText(),
            "Usage: vidpump [-h] [-p <port_num>] [-r <X_resolution>,<Y_resolution>] [-b <benchmark_seconds>]\n");
}

// ConnectLoopback through the real socket calls, with the attempts and the
// sleeps recorded instead of slept.
struct RecordingDialer {
  std::vector<std::string> events;
  // "connect" is recorded before the real Socket::Connect runs. Sleeps are only recorded, so a run
  // of retries costs no time.
  LoopbackDialer dialer() {
    return {[this](uint16_t port) {
              events.push_back("connect");
              return platform::Socket::Connect("127.0.0.1", port);
            },
            [this](uint32_t ms) { events.push_back("sleep " + std::to_string(ms)); }};
  }
};

TEST(ConnectLoopbackTest, TriesControlThreeTimesAndVideoFiveTimesWhenNobodyListens) {
  VidpumpState state;
  // A reserved port on which this test expects no listener, so every connect fails.
  state.LoopbackPort = cv::test::ReservePort();
  RecordingDialer rec;
  EXPECT_EQ(ConnectLoopback(state, rec.dialer()), 0);
  // One 2000 ms wait, then eight rounds of a 200 ms sleep before each attempt: three for the
  // control link and five for the video link. A result of 0 is still returned.
  std::vector<std::string> expected = {"sleep 2000"};
  for (int i = 0; i < 8; ++i) {
    expected.push_back("sleep 200");
    expected.push_back("connect");
  }
  EXPECT_EQ(rec.events, expected);
  EXPECT_FALSE(state.ControlSocket.valid());
  EXPECT_FALSE(state.VideoSocket.valid());
  // The unconnected links fail at their first use.
  uint32_t word = 0;
  // Both links stay invalid, and their first use gives kExitSocketError instead of blocking.
  EXPECT_EQ(RecvExact(state.ControlSocket, &word, 4), kExitSocketError);
  EXPECT_EQ(SendExactOn(state.VideoSocket, &word, 4), kExitSocketError);
}

TEST(ConnectLoopbackTest, ConnectsControlFirstThenVideo) {
  // Port 0 lets the system pick a free port, which is read back below.
  auto listener = platform::Socket::Listen("127.0.0.1", 0);
  ASSERT_TRUE(listener);
  VidpumpState state;
  state.LoopbackPort = listener->LocalPort();
  RecordingDialer rec;
  EXPECT_EQ(ConnectLoopback(state, rec.dialer()), 0);
  // With a listener, each link takes a single attempt: the 2000 ms wait, then one sleep and
  // connect per link.
  EXPECT_EQ(rec.events, (std::vector<std::string>{"sleep 2000", "sleep 200", "connect", "sleep 200", "connect"}));
  auto first = listener->Accept();
  auto second = listener->Accept();
  ASSERT_TRUE(first && second);
  // The first accepted link is the control link.
  ASSERT_TRUE(first->SendAll("ctrl", 4).ok());
  ASSERT_TRUE(second->SendAll("vide", 4).ok());
  char buf[4];
  ASSERT_EQ(RecvExact(state.ControlSocket, buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "ctrl");
  ASSERT_EQ(RecvExact(state.VideoSocket, buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "vide");
}

TEST(ConnectLoopbackTest, SocketThatCannotBeCreatedIsEFail) {
  VidpumpState state;
  int calls = 0;
  LoopbackDialer dialer{[&](uint16_t) {
                          ++calls;
                          return platform::Result<platform::Socket>::Error(EMFILE);
                        },
                        [](uint32_t) {}};
  // A dialer error such as EMFILE ends the whole call with kEFail after one attempt, with no
  // retries.
  EXPECT_EQ(ConnectLoopback(state, dialer), kEFail);
  EXPECT_EQ(calls, 1);
}

TEST(ExactIoTest, ReportsClosedAndTimedOutLinks) {
  auto listener = platform::Socket::Listen("127.0.0.1", 0);
  ASSERT_TRUE(listener);
  auto client = platform::Socket::Connect("127.0.0.1", listener->LocalPort());
  auto server = listener->Accept();
  ASSERT_TRUE(client && server);
  // Bytes in two pieces are read whole.
  std::thread writer([&] {
    server->SendAll("ab", 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    server->SendAll("cdef", 4);
  });
  char buf[6];
  EXPECT_EQ(RecvExact(*client, buf, 6), 6);
  writer.join();
  EXPECT_EQ(std::string(buf, 6), "abcdef");
  // A receive time-out is -3.
  client->SetRecvTimeout(100);
  // No data arrives within 100 ms, so the read ends with the time-out code.
  EXPECT_EQ(RecvExact(*client, buf, 4), kExitSocketTimeout);
  // A peer that closes mid-record is -2.
  server->SendAll("xy", 2);
  server->Close();
  client->SetRecvTimeout(0);
  EXPECT_EQ(RecvExact(*client, buf, 4), kExitSocketError);
}

// The video link as vidpump makes it (Nagle on), on a real loopback pair: for
// each frame the viewer sends a SyncAck, waits until bytes arrive and takes
// one read of the relay's buffer size. The header must not come alone: sent
// apart from the data it leaves at once and the data waits for its ack.
struct FrameSendCase {
  const char* name;
  size_t header_size;  // 4 plain, 8 with a time stamp
  size_t size;         // 0: larger than the sender's socket buffer
};

class SendFrameTest : public ::testing::TestWithParam<FrameSendCase> {};

TEST_P(SendFrameTest, HeaderAndDataArriveInTheSameRead) {
  // The viewer takes one read of this size per frame, as the relay does.
  constexpr size_t kReadSize = 32 * 1024;
  constexpr int kFrames = 6;
  constexpr int kWaitMs = 20000;
  auto listener = platform::Socket::Listen("127.0.0.1", 0);
  ASSERT_TRUE(listener);
  auto sender = platform::Socket::Connect("127.0.0.1", listener->LocalPort());
  auto viewer = listener->Accept();
  ASSERT_TRUE(sender && viewer);
  // Turning Nagle off on the viewer sends each ack at once, so any delay comes from the sender
  // side.
  ASSERT_TRUE(viewer->SetNoDelay(true).ok());  // its acks go out at once, as deskhost's do
  const int buffer = 64 * 1024;
  // The sender's buffer is shrunk and then read back, because the kernel may report a different
  // size than the one asked for. Linux, for example, reports double, so 131072 here gives a frame
  // of 393221 bytes.
  ASSERT_EQ(setsockopt(sender->fd(), SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer), 0);
  int sndbuf = 0;
  socklen_t len = sizeof sndbuf;
  ASSERT_EQ(getsockopt(sender->fd(), SOL_SOCKET, SO_SNDBUF, &sndbuf, &len), 0);
  const size_t size = GetParam().size != 0 ? GetParam().size : static_cast<size_t>(sndbuf) * 3 + 5;
  const size_t header_size = GetParam().header_size;

  std::vector<uint8_t> header(header_size), data(size);
  // The header bytes start at 0xA0 and the data follows i*37+11, so any swapped or shifted bytes
  // show up in the memcmp checks.
  for (size_t i = 0; i < header_size; ++i) header[i] = static_cast<uint8_t>(0xA0 + i);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 37 + 11);
  // The pump sends a frame only after a 4-byte ack. If an ack read fails, the pump stops, and the
  // viewer's poll then reports the missing frame.
  std::thread pump([&] {
    for (int f = 0; f < kFrames; ++f) {
      uint8_t ack[4];
      if (RecvExact(*sender, ack, sizeof ack) != 4) return;
      // SendFrameOn returns the total bytes written, header plus data.
      EXPECT_EQ(SendFrameOn(*sender, header.data(), header_size, data.data(), size),
                static_cast<int>(header_size + size));
    }
  });

  std::vector<uint8_t> in(kReadSize), frame;
  for (int f = 0; f < kFrames; ++f) {
    ASSERT_TRUE(viewer->SendAll("\x00\x00\x34\x12", 4).ok());
    pollfd pfd{viewer->fd(), POLLIN, 0};
    ASSERT_EQ(poll(&pfd, 1, kWaitMs), 1) << "frame " << f << " did not come";
    auto first = viewer->RecvSome(in.data(), in.size());
    ASSERT_TRUE(first.ok() && *first > 0);
    // All of it when it fits the read, else the header and data behind it.
    if (header_size + size <= kReadSize) {
      EXPECT_EQ(*first, header_size + size) << "frame " << f;
    } else {
      EXPECT_GT(*first, header_size) << "frame " << f << ": the header came alone";
    }
    // The first read is kept and the remainder is read exactly. When the whole frame came at once,
    // rest is 0.
    frame.assign(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(*first));
    frame.resize(header_size + size);
    const size_t rest = frame.size() - *first;
    ASSERT_EQ(RecvExact(*viewer, frame.data() + *first, rest), static_cast<int>(rest));
    // The bytes are those two writes would have sent.
    EXPECT_EQ(std::memcmp(frame.data(), header.data(), header_size), 0);
    EXPECT_EQ(std::memcmp(frame.data() + header_size, data.data(), size), 0);
  }
  pump.join();
}

// A size of 0 means a size derived from the buffer reported above, which is at least three times
// that buffer, so the send has to wait for the viewer to drain it.
INSTANTIATE_TEST_SUITE_P(Sizes, SendFrameTest,
                         ::testing::Values(FrameSendCase{"OneByte", 4, 1}, FrameSendCase{"Small", 4, 26},
                                           FrameSendCase{"StampedSmall", 8, 300}, FrameSendCase{"Segment", 4, 1460},
                                           FrameSendCase{"FillsTheRead", 4, 32 * 1024 - 4},
                                           FrameSendCase{"LargerThanTheRead", 4, 200 * 1000},
                                           FrameSendCase{"LargerThanTheSocketBuffer", 4, 0},
                                           FrameSendCase{"StampedLargerThanTheSocketBuffer", 8, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

class ShutdownTest : public ::testing::Test {
 protected:
  void SetUp() override {  // Forked children keep the test's temporary environment (the event lives there).
    // The fast style forks without re-running the binary, so each child starts with state_ and the
    // parent's objects as they are.
    GTEST_FLAG_SET(death_test_style, "fast");
  }

  // Each forked child ends on its own copy.
  VidpumpState state_;
};

TEST_F(ShutdownTest, ExitCodesAreEightBits) {
  struct Case {
    int code, seen;
  };
  // Codes are cut to 8 bits, so -2 is seen as 254 and -3 as 253.
  for (const Case c : {Case{1, 1}, Case{2, 2}, Case{10, 10}, Case{-2, 254}, Case{-3, 253}, Case{0, 0}}) {
    EXPECT_EXIT(ShutdownAndExit(state_, c.code), ::testing::ExitedWithCode(c.seen), "") << c.code;
  }
}

TEST_F(ShutdownTest, SignalsGdiExitEventAndTheWatcherEndsWithTheStoredCode) {
  test::TempEnv env;
  // The parent creates the event before the fork so that the child can open it by name and the
  // parent can check it afterwards.
  auto event = platform::NamedEvent::Create("GdiExitEvent");
  ASSERT_TRUE(event) << event.error();
  // In the child: the event opened as start-up does, the watcher running.
  auto child = [this] {
    auto opened = platform::NamedEvent::Open("GdiExitEvent");
    if (!opened) _exit(99);
    state_.GdiExitEvent = std::make_unique<platform::NamedEvent>(std::move(*opened));
    state_.GdiExitEventOpen = true;
    // A detached watcher, started as in a normal start-up. The 100 ms sleep gives it time to start
    // waiting before shutdown signals the event.
    std::thread(ExitWatchThread, std::ref(state_)).detach();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ShutdownAndExit(state_, 10);
  };
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(10), "");
  // The watcher ended it, well before the 3-s grace.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(2500));
}

TEST_F(ShutdownTest, WithoutAWatcherTheSignalStaysAndTheGraceIsWaited) {
  test::TempEnv env;
  auto event = platform::NamedEvent::Create("GdiExitEvent");
  ASSERT_TRUE(event);
  auto child = [this] {
    auto opened = platform::NamedEvent::Open("GdiExitEvent");
    if (!opened) _exit(99);
    state_.GdiExitEvent = std::make_unique<platform::NamedEvent>(std::move(*opened));
    state_.GdiExitEventOpen = true;
    ShutdownAndExit(state_, 2);  // a trial start: no threads
  };
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(2), "");
  // With no watcher, the child waits out the whole grace period (at least 2900 ms here) and then
  // exits with its own code. The event stays signalled for the parent to see with a zero-time
  // wait.
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(2900));
  EXPECT_EQ(event->Wait(0), platform::NamedEvent::WaitResult::kSignalled);
}

TEST(VersionTextTest, HasFourParts) {
  const std::string v = GetVersionText();
  // Three dots mean four dot-separated parts.
  EXPECT_EQ(std::count(v.begin(), v.end(), '.'), 3) << v;
}

}  // namespace
}  // namespace cv::vidpump
