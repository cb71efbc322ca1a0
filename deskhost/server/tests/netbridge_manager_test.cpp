// NetbridgeManager against a stand-in netbridge that plays a script of
// records: START as sent, STATUS handling, STOP, the end of a link, the
// watchdog, a restart, and clients that are not the netbridge started.
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "common/wire_netbridge.h"
#include "deskhost/server/netbridge_manager.h"
#include "platform/clock.h"
#include "platform/message_pipe.h"
#include "tests/support/deskhost/deskhost_fixture.h"
#include "tests/support/test_env.h"

namespace cv::test {
namespace {

using deskhost::NetbridgeManager;

// SetUp copies this tool into the program directory under the name netbridge, which is the name
// the manager launches.
std::string StandinPath() { return TestToolPath("netbridge_standin"); }

// Takes two hex digits per byte; an odd last digit is dropped.
std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// What the callback was told, in order.
class Statuses {
 public:
  // Called on the manager's thread: it appends under the lock and wakes every WaitCount so a test
  // can block until enough statuses came.
  static void Callback(void* user, const PipeStatusRecord& status) {
    auto* self = static_cast<Statuses*>(user);
    std::lock_guard<std::mutex> lock(self->lock_);
    self->seen_.push_back(status);
    self->changed_.notify_all();
  }
  // True once at least n statuses were seen; false if the timeout passed first. An n of zero is
  // true at once.
  bool WaitCount(size_t n, int timeout_ms = 10000) {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return seen_.size() >= n; });
  }
  // Hands back a copy, so the caller reads it while the callback may still append.
  std::vector<PipeStatusRecord> seen() {
    std::lock_guard<std::mutex> lock(lock_);
    return seen_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<PipeStatusRecord> seen_;
};

class NetbridgeManagerTest : public ::testing::Test {
 protected:
  // The launched netbridge finds its script and output file through these variables. They are set
  // before any Start, so each test writes its script and only then starts the manager.
  void SetUp() override {
    programs_.AddCopy(StandinPath(), "netbridge");
    env_.Set("CV_FAKE_NETBRIDGE_SCRIPT", script_path());
    env_.Set("CV_FAKE_NETBRIDGE_OUT", out_path());
    manager_.SetProgramDir(programs_.path());
    manager_.SetStatusCallback(&Statuses::Callback, &statuses_);
  }
  std::string script_path() const { return env_.Path("netbridge.script"); }
  std::string out_path() const { return env_.Path("netbridge.out"); }
  void Script(const std::string& text) { std::ofstream(script_path(), std::ios::trunc) << text; }
  std::string Out() const { return ReadFileText(out_path()); }
  // The records the stand-in read, in order.
  std::vector<std::vector<uint8_t>> Records() const {
    // Each output line of the form "record <size> <hex>" is one record the netbridge read. The hex
    // after the last space is turned back into bytes, in the order they were read.
    std::vector<std::vector<uint8_t>> records;
    std::istringstream in(Out());
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("record ", 0) != 0) continue;
      records.push_back(FromHex(line.substr(line.rfind(' ') + 1)));
    }
    return records;
  }
  // Polls running() every 20 ms; false if it is still set at the deadline.
  bool WaitNotRunning(int timeout_ms = 10000) {
    const uint64_t deadline = platform::MonotonicMs() + timeout_ms;
    while (manager_.running()) {
      if (platform::MonotonicMs() >= deadline) return false;
      platform::SleepMs(20);
    }
    return true;
  }
  bool WaitOut(const std::string& text, int timeout_ms = 10000) { return WaitForText(out_path(), text, timeout_ms); }

  TempEnv env_;
  ProgramDir programs_;
  Statuses statuses_;
  NetbridgeManager manager_;
};

// START carries the account, the password, this host's name and four loopback endpoints built from
// one base port. Only status 2 reaches the callback, and STOP ends the link.
TEST_F(NetbridgeManagerTest, StartCarriesTheAccountHostNameAndFourLoopbackEndpoints) {
  Script("connect\nread\nstatus 0 0\nstatus 1 0\nstatus 2 0\nwait-stop\nexit 0\n");
  manager_.SetAccount("user@example.com", "pass word", 6783);
  manager_.Start();
  EXPECT_TRUE(manager_.running());
  ASSERT_TRUE(statuses_.WaitCount(1)) << Out();
  const auto records = Records();
  ASSERT_GE(records.size(), 1u);
  const auto& start = records[0];
  // 328 is the START size that Decode is given. The first 12 bytes are compared raw before any
  // field is decoded.
  ASSERT_EQ(start.size(), 328u);
  // Header {320, 1, 0, 0}, then i32 1.
  const uint8_t head[12] = {0x40, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
  EXPECT_EQ(std::vector<uint8_t>(start.begin(), start.begin() + 12), std::vector<uint8_t>(head, head + 12));
  auto decoded = PipeStartRecord::Decode(start);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->account, "user@example.com");
  EXPECT_EQ(decoded->password, "pass word");
  char host[128] = {};
  ::gethostname(host, sizeof host - 1);
  EXPECT_EQ(decoded->host_name, host);
  // 6783, 6784, 6784, 6785 at 127.0.0.1: family 2 LE, port and address BE.
  const uint16_t ports[4] = {6783, 6784, 6784, 6785};
  for (int i = 0; i < 4; ++i) {
    // Endpoints start 264 bytes in, 16 bytes apart. Only the first 8 bytes of each are set; the
    // rest must stay zero. For 6783 (0x1A7F) the port bytes are 0x1A then 0x7F.
    const uint8_t* e = start.data() + 264 + 16 * i;
    const uint8_t expected[16] = {2, 0, static_cast<uint8_t>(ports[i] >> 8), static_cast<uint8_t>(ports[i]), 127, 0,
                                  0, 1};
    EXPECT_EQ(std::vector<uint8_t>(e, e + 16), std::vector<uint8_t>(expected, expected + 16)) << i;
  }
  // Only 2 goes to the user interface; the link stays.
  platform::SleepMs(300);
  // Statuses 0 and 1 were read but only logged, so after 300 ms the callback still holds just the
  // one 2.
  ASSERT_EQ(statuses_.seen().size(), 1u);
  EXPECT_EQ(statuses_.seen()[0].status, 2);
  EXPECT_TRUE(manager_.running());
  // STOP from another thread: running is cleared at once, the link writes it.
  manager_.WriteStop();
  // Checked as soon as WriteStop returns, before the netbridge has read STOP or exited.
  EXPECT_FALSE(manager_.running());
  ASSERT_TRUE(WaitOut("exit 0"));
  const auto after = Records();
  ASSERT_EQ(after.size(), 2u);
  // STOP is the second record the netbridge read.
  EXPECT_EQ(after[1], (std::vector<uint8_t>{0, 0, 0, 0, 1, 0, 0, 0}));
}

TEST_F(NetbridgeManagerTest, StatusRecordsEndTheLinkOrNotAsTheyShould) {
  struct Case {
    const char* name;
    std::string records;  // script lines after START
    std::vector<int> reported;
    bool ends;
    bool stop_written;
  };
  const Case cases[] = {
      {"logged in", "status 2 0\n", {2}, false, false},
      {"connecting and logging in are only logged", "status 0 0\nstatus 1 0\n", {}, false, false},
      {"other status values are ignored", "status 7 0\n", {}, false, false},
      {"failure is reported, STOP written, link ended", "status -1 4 User is not authorized\n", {-1}, true, true},
      {"141 bytes end the link", "raw 141\n", {}, true, false},
      {"139 bytes end the link", "raw 139\n", {}, true, false},
      {"the pipe's end ends the link", "exit 0\n", {}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(out_path());
    Statuses statuses;
    NetbridgeManager manager;
    manager.SetProgramDir(programs_.path());
    manager.SetStatusCallback(&Statuses::Callback, &statuses);
    // Cases that do not expect STOP add a status 0 after their records; wait-stop then keeps the
    // netbridge alive until STOP comes or the link ends it.
    Script("connect\nread\n" + c.records + (c.stop_written ? "" : "status 0 0\n") + "wait-stop\nexit 0\n");
    manager.SetAccount("user@example.com", "pw", 7000);
    manager.Start();
    // A 328-byte record in the output means START was read, so the case's records come next.
    ASSERT_TRUE(WaitOut("record 328 "));
    if (c.ends) {
      const uint64_t deadline = platform::MonotonicMs() + 10000;
      while (manager.running() && platform::MonotonicMs() < deadline) platform::SleepMs(20);
      EXPECT_FALSE(manager.running());
      // netbridge is ended with the link (or ended by itself).
      EXPECT_TRUE(programs_.WaitNoneRunning({"netbridge"}, 10000)) << Out();
    } else {
      // The status that follows the case's records is read too.
      platform::SleepMs(500);
      EXPECT_TRUE(manager.running());
    }
    // A count of zero returns at once. Cases with nothing to report then rest on the wait above.
    ASSERT_TRUE(statuses.WaitCount(c.reported.size(), 3000));
    std::vector<int> reported;
    for (const auto& s : statuses.seen()) reported.push_back(s.status);
    EXPECT_EQ(reported, c.reported);
    // A failure passes its value and text through unchanged.
    if (!c.reported.empty() && c.reported[0] == -1) {
      EXPECT_EQ(statuses.seen()[0].value, 4);
      EXPECT_EQ(statuses.seen()[0].text, "User is not authorized");
    }
    const auto records = Records();
    // STOP, if written, is the record read right after START.
    const bool stop_seen = records.size() >= 2 && records[1] == std::vector<uint8_t>{0, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(stop_seen, c.stop_written);
    // Ends this case's link and netbridge before the next case launches another on the same pipe.
    manager.Shutdown();
  }
}

// A second Start while a link is up reports status 2 with value 0 and does not launch again.
TEST_F(NetbridgeManagerTest, StartWhileALinkRunsReportsLoggedWithoutASecondLaunch) {
  Script("connect\nread\nwait-stop\nexit 0\n");
  manager_.SetAccount("user@example.com", "pw", 7000);
  manager_.Start();
  ASSERT_TRUE(WaitOut("record 328 "));
  manager_.Start();
  ASSERT_TRUE(statuses_.WaitCount(1));
  const auto s = statuses_.seen()[0];
  EXPECT_EQ(s.status, 2);
  EXPECT_EQ(s.value, 0);
  EXPECT_EQ(s.text, "Google Account logged");
  platform::SleepMs(300);
  // The netbridge writes "start " once per launch, so a count of one means no second process.
  EXPECT_EQ(CountText(out_path(), "start "), 1);
}

// A missing account gives value 15 and a missing password 16. The account is checked first, so
// both missing gives 15. An empty output file shows that nothing was launched.
TEST_F(NetbridgeManagerTest, AnEmptyAccountIsReportedAndNothingStarts) {
  struct Case {
    const char* email;
    const char* password;
    int value;
    const char* text;
  } cases[] = {
      {"", "pw", 15, "Google Account is null"},
      {"user@example.com", "", 16, "Google Account Password is null"},
      {"", "", 15, "Google Account is null"},
  };
  // statuses_ is shared by all cases, so each case waits for one status more than the last.
  size_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    manager_.SetAccount(c.email, c.password, 7000);
    manager_.Start();
    EXPECT_FALSE(manager_.running());
    ASSERT_TRUE(statuses_.WaitCount(++n));
    const auto s = statuses_.seen().back();
    EXPECT_EQ(s.status, -1);
    EXPECT_EQ(s.value, c.value);
    EXPECT_EQ(s.text, c.text);
  }
  EXPECT_EQ(Out(), "");
}

// An intruder connects to the manager's pipe while the launched netbridge is still sleeping. It
// must be closed without ever receiving START, which holds the password.
TEST_F(NetbridgeManagerTest, OnlyTheStartedNetbridgeGetsStart) {
  // The real client waits so that an intruder comes first.
  Script("sleep 700\nconnect\nread\nwait-stop\nexit 0\n");
  manager_.SetAccount("user@example.com", "secret-pw", 7000);
  manager_.Start();
  std::optional<platform::MessagePipe> intruder;
  const uint64_t deadline = platform::MonotonicMs() + 5000;
  while (!intruder && platform::MonotonicMs() < deadline) {
    auto p = platform::MessagePipe::Connect(deskhost::kNetbridgePipeName);
    if (p)
      intruder = std::move(*p);
    else
      platform::SleepMs(10);
  }
  ASSERT_TRUE(intruder);
  uint8_t buf[4096];
  // Zero bytes means the manager closed its end of the pipe.
  auto n = intruder->Receive(buf, sizeof buf, 5000);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u) << "the intruder was sent a record";
  // The real netbridge then connects and still gets START.
  ASSERT_TRUE(WaitOut("record 328 ")) << Out();
  EXPECT_TRUE(manager_.running());
}

TEST_F(NetbridgeManagerTest, ALinkEndsWhenNetbridgeIsMissingOrEndsBeforeConnecting) {
  {
    // Ends before connecting: seen within the accept's wake-ups.
    Script("exit 0\n");
    manager_.SetAccount("user@example.com", "pw", 7000);
    const uint64_t t0 = platform::MonotonicMs();
    manager_.Start();
    EXPECT_TRUE(WaitNotRunning(5000));
    // An early exit must be noticed within 5 s.
    EXPECT_LT(platform::MonotonicMs() - t0, 5000u);
  }
  {
    // No program at this path, so the launch fails and running must clear.
    NetbridgeManager missing;
    missing.SetProgramDir(env_.Path("nowhere"));
    missing.SetAccount("user@example.com", "pw", 7000);
    missing.Start();
    const uint64_t deadline = platform::MonotonicMs() + 5000;
    while (missing.running() && platform::MonotonicMs() < deadline) platform::SleepMs(20);
    EXPECT_FALSE(missing.running());
  }
}

// Once a link has ended, the monitor starts a new one about 5 s later.
TEST_F(NetbridgeManagerTest, TheWatchdogStartsANewLinkAfterOneEnded) {
  Script("connect\nread\nexit 0\n");
  manager_.SetServerAccount("user@example.com", "pw");
  manager_.StartWithServerAccount(7000);
  ASSERT_TRUE(WaitOut("exit 0"));
  ASSERT_TRUE(WaitNotRunning());
  // With no link running, the next start comes 5 s later, with the port of now.
  const uint64_t t0 = platform::MonotonicMs();
  // The second callable is asked for the port at restart, so the new START carries 7100 rather
  // than the 7000 first used.
  manager_.StartMonitor([] { return true; }, [] { return 7100; });
  const uint64_t deadline = t0 + 12000;
  while (CountText(out_path(), "record 328 ") < 2 && platform::MonotonicMs() < deadline) platform::SleepMs(50);
  const uint64_t waited = platform::MonotonicMs() - t0;
  ASSERT_EQ(CountText(out_path(), "record 328 "), 2);
  // A little below 5 s, leaving slack for timing.
  EXPECT_GE(waited, 4500u);
  const auto records = Records();
  auto second = PipeStartRecord::Decode(records.back());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->endpoints[0].port, 7100);
  manager_.StopMonitor();
}

// Restart writes STOP to the running link, then starts a new one with the new account, password
// and port. The callback sees a status 2 from each link.
TEST_F(NetbridgeManagerTest, RestartWhileALinkRunsStopsItAndStartsTheNewAccount) {
  Script("connect\nread\nstatus 2 0\nwait-stop\nexit 0\n");
  manager_.SetServerAccount("old@example.com", "pw1");
  manager_.StartWithServerAccount(7000);
  ASSERT_TRUE(statuses_.WaitCount(1));
  manager_.Restart("new@example.com", "pw2", 7200);
  ASSERT_TRUE(statuses_.WaitCount(2)) << Out();
  std::vector<PipeStartRecord> starts;
  bool stop_seen = false;
  for (const auto& r : Records()) {
    // Records of START's size are decoded; the only other record expected is the 8-byte STOP.
    if (r.size() == PipeStartRecord::kSize) starts.push_back(*PipeStartRecord::Decode(r));
    if (r == std::vector<uint8_t>{0, 0, 0, 0, 1, 0, 0, 0}) stop_seen = true;
  }
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0].account, "old@example.com");
  EXPECT_EQ(starts[1].account, "new@example.com");
  EXPECT_EQ(starts[1].password, "pw2");
  EXPECT_EQ(starts[1].endpoints[0].port, 7200);
  EXPECT_TRUE(stop_seen);
  // The new link is up, so running is set again after the STOP.
  EXPECT_TRUE(manager_.running());
}

}  // namespace
}  // namespace cv::test
