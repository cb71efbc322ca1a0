// The server object's lifecycle in one process: start, stop, the stored
// identity, and what a stopping server answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/logger.h"
#include "deskhost/server/monitor.h"
#include "deskhost/server/server_log.h"
#include "deskhost/server/server_uuid.h"
#include "deskhost/server/sha1.h"
#include "deskhost/tests/viewer/viewer_client.h"
#include "platform/clock.h"
#include "platform/settings_hive.h"
#include "tests/support/deskhost/deskhost_fixture.h"
#include "tests/support/test_env.h"

namespace cv::deskhost {
namespace {

using platform::SettingsHive;

// Records the session reports; knows "secret" as the password when asked to.
struct Recorder : ControlEvents {
  std::mutex lock;
  std::vector<SessionState> states;
  bool knows_secret = false;
  void OnSessionState(const SessionState& s) override {
    std::lock_guard<std::mutex> l(lock);
    states.push_back(s);
  }
  bool GetPasswordHash(uint8_t hash[20]) override {
    if (!knows_secret) return false;
    Sha1Digest(reinterpret_cast<const uint8_t*>("secret"), 6, hash);
    return true;
  }
  size_t count() {
    std::lock_guard<std::mutex> l(lock);
    return states.size();
  }
};

// A back end of the process log that, while armed, takes no record: each
// write waits until it is disarmed (a log the machine cannot keep up with).
class StalledLog : public CLogger {
 public:
  explicit StalledLog(const char* tag) : CLogger(tag) {}
  int Init(const char*) override { return 0; }
  int Write(int, const char*, va_list) override {
    std::unique_lock<std::mutex> l(lock_);
    changed_.wait(l, [] { return !armed_; });
    return 0;
  }
  static void Arm(bool armed) {
    std::lock_guard<std::mutex> l(lock_);
    armed_ = armed;
    changed_.notify_all();
  }

 private:
  static inline std::mutex lock_;
  static inline std::condition_variable changed_;
  static inline bool armed_ = false;
};

class ServerObjectTest : public ::testing::Test {
 protected:
  // Starts `monitor` on a free port, with "secret" as the password and its
  // session reports going to `rec`; the port.
  static uint16_t StartWithPassword(CMonitor& monitor, Recorder& rec) {
    const uint16_t port = test::ReservePortBlock(4);
    monitor.Init();
    monitor.control().SetPort(port);
    rec.knows_secret = true;
    monitor.control().SetEvents(&rec);
    EXPECT_EQ(monitor.Start(0), 0);
    return port;
  }

  test::TempEnv env_;
  SettingsHive hive_ = SettingsHive::User();
};

TEST_F(ServerObjectTest, StartTwiceRefusesTheSecondAndStopTwiceIsHarmless) {
  const uint16_t port = test::ReservePortBlock(4);
  Recorder rec;  // outlives the monitor, which reports its end when destroyed
  CMonitor monitor;
  monitor.Init();
  monitor.control().SetPort(port);
  monitor.control().SetEvents(&rec);
  ASSERT_EQ(monitor.Start(0), 0);
  EXPECT_EQ(monitor.Start(0), -1);
  EXPECT_TRUE(test::Probe("127.0.0.1", port, false));

  // No viewer: the end is still reported, and the stop result is the media
  // manager's "no run".
  EXPECT_EQ(monitor.Stop(), -1);
  ASSERT_EQ(rec.count(), 1u);
  EXPECT_EQ(rec.states[0].state, 0);
  EXPECT_FALSE(test::Probe("127.0.0.1", port, false, 500));

  EXPECT_EQ(monitor.Stop(), 0);
  EXPECT_EQ(rec.count(), 1u) << "a stopped monitor reports nothing";

  // And it serves again after a stop.
  ASSERT_EQ(monitor.Start(0), 0);
  EXPECT_TRUE(test::Probe("127.0.0.1", port, false));
}

TEST_F(ServerObjectTest, APortThatCannotBeBoundLeavesTheServerStopped) {
  const uint16_t port = test::ReservePortBlock(1);
  auto taken = platform::Socket::Listen("0.0.0.0", port);
  ASSERT_TRUE(taken);
  CMonitor monitor;
  monitor.Init();
  monitor.control().SetPort(port);
  EXPECT_EQ(monitor.Start(0), -1);
  EXPECT_FALSE(monitor.running());
  for (int bad : {0, -1, 70000}) {
    monitor.control().SetPort(bad);
    EXPECT_EQ(monitor.Start(0), -1) << bad;
  }
}

TEST_F(ServerObjectTest, StoredServerUuidIsKeptAcrossRestarts) {
  const std::vector<uint8_t> stored = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  ASSERT_TRUE(hive_.SetBinary(platform::kProductKey, "ServerUUID", stored));
  for (int run = 0; run < 2; ++run) {
    CMonitor monitor;
    monitor.Init();
    const auto& uuid = monitor.control().server_uuid();
    EXPECT_EQ(std::vector<uint8_t>(uuid.begin(), uuid.end()), stored);
  }
  EXPECT_EQ(*hive_.GetBinary(platform::kProductKey, "ServerUUID"), stored);
}

TEST_F(ServerObjectTest, WithoutServerUuidANewOneIsStoredAndUsedFromThenOn) {
  std::array<uint8_t, 16> first{};
  {
    CMonitor monitor;
    monitor.Init();
    first = monitor.control().server_uuid();
  }
  EXPECT_NE(first, (std::array<uint8_t, 16>{}));
  auto stored = hive_.GetBinary(platform::kProductKey, "ServerUUID");
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, std::vector<uint8_t>(first.begin(), first.end()));
  CMonitor again;
  again.Init();
  EXPECT_EQ(again.control().server_uuid(), first);
}

TEST_F(ServerObjectTest, TheFirstIdentityBecomesTheServerUuid) {
  ASSERT_TRUE(hive_.CreateKey("Identities\\{00112233-4455-6677-8899-AABBCCDDEEFF}"));
  CMonitor monitor;
  monitor.Init();
  const std::array<uint8_t, 16> guid_layout = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                                               0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  EXPECT_EQ(monitor.control().server_uuid(), guid_layout);
  EXPECT_EQ(*hive_.GetBinary(platform::kProductKey, "ServerUUID"),
            std::vector<uint8_t>(guid_layout.begin(), guid_layout.end()));
}

TEST_F(ServerObjectTest, AServerUuidOfAnotherShapeIsReadAsItsBytesOrReplaced) {
  // Four bytes of another type are taken as they stand, the rest zero.
  ASSERT_TRUE(hive_.SetDword(platform::kProductKey, "ServerUUID", 0x04030201));
  {
    CMonitor monitor;
    monitor.Init();
    const std::array<uint8_t, 16> expected = {1, 2, 3, 4};
    EXPECT_EQ(monitor.control().server_uuid(), expected);
  }
  // A value too long to read counts as missing and is replaced.
  ASSERT_TRUE(hive_.SetBinary(platform::kProductKey, "ServerUUID", std::vector<uint8_t>(20, 7)));
  CMonitor monitor;
  monitor.Init();
  EXPECT_EQ(hive_.GetBinary(platform::kProductKey, "ServerUUID")->size(), 16u);
}

TEST(ServerUuidTest, GuidTextsParseIntoTheGuidLayout) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"{00112233-4455-6677-8899-aabbccddeeff}", true},  {"00112233-4455-6677-8899-AABBCCDDEEFF", true},
      {"{00112233-4455-6677-8899-aabbccddeef}", false},  {"{00112233-4455-6677-8899_aabbccddeeff}", false},
      {"{0011223g-4455-6677-8899-aabbccddeeff}", false}, {"", false},
  };
  for (const auto& c : cases) {
    auto g = ParseGuid(c.text);
    EXPECT_EQ(g.has_value(), c.ok) << c.text;
    if (g) {
      EXPECT_EQ((*g)[0], 0x33) << c.text;
    }
  }
}

// Without a display the host's size is given as 1024 x 768, and the
// session would use it.
TEST_F(ServerObjectTest, WithoutADisplayTheHostSizeIs1024By768) {
  env_.Set("DISPLAY", std::nullopt);
  const uint16_t port = test::ReservePortBlock(4);
  CMonitor monitor;
  monitor.Init();
  monitor.control().SetPort(port);
  ASSERT_EQ(monitor.Start(0), 0);
  auto request = test::MakeAuthRequest("wrong", 800, 600);
  request.use_host_resolution = 1;
  auto x = test::ExchangeRaw("127.0.0.1", port, test::AuthRequestBytes(request), 5000);
  auto reply = AuthReply::Decode(wire::Bytes(x.reply.data(), x.reply.size()));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->result, AUTH_RESULT_WRONG_PASSWORD) << "no password provider: nothing matches";
  EXPECT_EQ(reply->display_size, 0x04000300u);
}

// The accept loop serves every waiting connection: none of its records may
// wait for a log that is slow to take them. (A connection's own records may:
// its answer has gone out by then.)
TEST_F(ServerObjectTest, ALogThatTakesNoRecordsDoesNotHoldUpTheAcceptLoop) {
  // The process log takes it while other threads may log.
  auto& log = ServerLog();
  // Once for the whole run (a test may run again).
  static const bool added = log.AddLogger<StalledLog>("") == 0;
  ASSERT_TRUE(added);
  Recorder rec;
  CMonitor monitor;
  const uint16_t port = StartWithPassword(monitor, rec);
  // Serving, its own first records written.
  ASSERT_TRUE(test::Probe("127.0.0.1", port, false, 3000));
  platform::SleepMs(200);
  StalledLog::Arm(true);
  // A request cut short: the accept loop closes it with a record.
  {
    auto cut = platform::Socket::Connect("127.0.0.1", port, 2000);
    ASSERT_TRUE(cut);
    const uint8_t first = 0;
    ASSERT_TRUE(cut->SendAll(&first, 1));
  }
  platform::SleepMs(300);
  const bool answered = test::Probe("127.0.0.1", port, false, 3000).has_value();
  StalledLog::Arm(false);
  EXPECT_TRUE(answered) << "a probe after the record";
}

// A request that is still arriving when the server stops gets no reply, and
// the session it would have started is reported as ended.
TEST_F(ServerObjectTest, AnAuthenticationThatArrivesWhileStoppingGetsNoReply) {
  Recorder rec;  // outlives the monitor, which reports its end when destroyed
  CMonitor monitor;
  const uint16_t port = StartWithPassword(monitor, rec);

  auto s = platform::Socket::Connect("127.0.0.1", port, 2000);
  ASSERT_TRUE(s);
  const auto request = test::AuthRequestBytes(test::MakeAuthRequest("secret", 800, 600));
  ASSERT_TRUE(s->SendAll(request.data(), 100));
  platform::SleepMs(100);
  monitor.Stop();
  ASSERT_TRUE(s->SendAll(request.data() + 100, request.size() - 100));
  uint8_t b;
  ASSERT_TRUE(s->WaitReadable(5000).value());
  auto n = s->RecvSome(&b, 1);
  EXPECT_TRUE(!n || *n == 0) << "no reply from a stopping server";
  EXPECT_FALSE(monitor.control().busy());
  std::lock_guard<std::mutex> l(rec.lock);
  for (const auto& st : rec.states) EXPECT_EQ(st.state, 0);
}

// A restart right after a stop (what a port change does) must not revive the
// session the stop ended: it ends, and the next viewer's session is the only one.
TEST_F(ServerObjectTest, ARestartAtOnceAfterAStopDoesNotReviveTheEndedSession) {
  Recorder rec;  // outlives the monitor, which reports its end when destroyed
  CMonitor monitor;
  const uint16_t port = StartWithPassword(monitor, rec);

  // Accepted; its session waits for the viewer's links.
  test::Viewer first("127.0.0.1", port);
  auto reply = first.Authenticate(test::MakeAuthRequest("secret", 800, 600));
  ASSERT_TRUE(reply && reply->result == AUTH_RESULT_ACCEPTED) << first.error();
  monitor.Stop();
  ASSERT_EQ(monitor.Start(0), 0);
  EXPECT_TRUE(first.WaitClosed(first.control(), 3000)) << "the stopped session ended";

  // The next viewer's links go to its own session (no companions here: it
  // ends once they are open, and closes them).
  test::Viewer next("127.0.0.1", port);
  reply = next.Authenticate(test::MakeAuthRequest("secret", 800, 600));
  ASSERT_TRUE(reply && reply->result == AUTH_RESULT_ACCEPTED) << next.error();
  ASSERT_TRUE(next.OpenSessionLinks(2000)) << next.error();
  EXPECT_TRUE(next.WaitVideoDataClosed(10000));
  const uint64_t deadline = platform::MonotonicMs() + 5000;
  while (monitor.control().busy() && platform::MonotonicMs() < deadline) platform::SleepMs(20);
  EXPECT_FALSE(monitor.control().busy());
}

// The owner's last step: a session still waiting for its viewer's links
// reports its end before Shutdown returns, so an owner that goes right
// after it (the window) is never called again.
TEST_F(ServerObjectTest, ShutdownReturnsOnceTheRunningSessionHasReportedItsEnd) {
  Recorder rec;
  auto monitor = std::make_unique<CMonitor>();
  const uint16_t port = StartWithPassword(*monitor, rec);
  test::Viewer viewer("127.0.0.1", port);
  auto reply = viewer.Authenticate(test::MakeAuthRequest("secret", 800, 600));
  ASSERT_TRUE(reply && reply->result == AUTH_RESULT_ACCEPTED) << viewer.error();

  monitor->Shutdown();
  std::vector<int> states;
  {
    std::lock_guard<std::mutex> l(rec.lock);
    for (const auto& st : rec.states) states.push_back(st.state);
  }
  // The viewer came; the stop and the session's own end each report 0.
  ASSERT_EQ(states.size(), 3u);
  EXPECT_EQ(std::count(states.begin(), states.end(), 0), 2);
  EXPECT_FALSE(monitor->control().busy());
  EXPECT_TRUE(viewer.WaitClosed(viewer.control(), 3000)) << "the session ended";
  monitor.reset();
  EXPECT_EQ(rec.count(), 3u) << "nothing is reported after Shutdown";
}

// A viewer accepted just as the server stops: its begin report must come
// before the stop's end report, or the window is left with a session whose
// end it never hears of.
TEST_F(ServerObjectTest, AViewerAcceptedAsTheServerStopsIsReportedEndedBeforeStopReturns) {
  // The begin report starts the stop and gives it a moment to get past the
  // stop flag before the begin is recorded. A stop that must wait for the
  // report cannot return meanwhile, whatever the timing; one that need not
  // returns within the moment and records its end first.
  struct StopWhileBeginning : Recorder {
    CMonitor* monitor = nullptr;
    std::mutex stop_lock;
    std::condition_variable stop_changed;
    // Under stop_lock.
    std::thread stopper;
    bool stop_returned = false;
    std::vector<int> seen_at_return;
    bool stopping_while_beginning = false;

    void OnSessionState(const SessionState& s) override {
      if (s.state == 1) {
        std::unique_lock<std::mutex> l(stop_lock);
        if (!stopper.joinable()) {
          stopper = std::thread([this] { StopAndLook(); });
          stop_changed.wait_for(l, std::chrono::milliseconds(1000), [this] { return stop_returned; });
          stopping_while_beginning = monitor->control().stopping();
        }
      }
      Recorder::OnSessionState(s);
    }
    void StopAndLook() {
      monitor->Stop();
      std::vector<int> seen;
      {
        std::lock_guard<std::mutex> l(lock);
        for (const auto& st : states) seen.push_back(st.state);
      }
      std::lock_guard<std::mutex> l(stop_lock);
      seen_at_return = std::move(seen);
      stop_returned = true;
      stop_changed.notify_all();
    }
    // Waits for the stop that the begin report started; false when none
    // returned in time.
    bool JoinStop(int ms) {
      std::unique_lock<std::mutex> l(stop_lock);
      if (!stop_changed.wait_for(l, std::chrono::milliseconds(ms), [this] { return stop_returned; })) return false;
      stopper.join();
      return true;
    }
  } rec;
  CMonitor monitor;
  rec.monitor = &monitor;
  const uint16_t port = StartWithPassword(monitor, rec);

  // Accepted; the stop means it is either never answered or ends at once.
  test::Viewer viewer("127.0.0.1", port);
  viewer.Authenticate(test::MakeAuthRequest("secret", 800, 600), 5000);
  ASSERT_TRUE(rec.JoinStop(10000)) << "the viewer was not accepted, or the stop did not return";

  std::lock_guard<std::mutex> l(rec.stop_lock);
  EXPECT_FALSE(rec.stopping_while_beginning) << "the server began to stop while the begin was reported";
  const std::vector<int>& seen = rec.seen_at_return;
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), 1) << "the stop's end was reported before the session began";
  EXPECT_EQ(seen.back(), 0) << "Stop returned before the session's end was reported";
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 1);
  EXPECT_FALSE(monitor.control().busy());
}
}  // namespace
}  // namespace cv::deskhost
