// ctrlagent as a program: its command line, and the real binary under Xvfb
// with a viewer of our own on loopback, deskhost's InputExitEvent and a log
// pipe that keeps every record.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "common/repeated_records.h"
#include "common/wire_media.h"
#include "ctrlagent/ctrlagent.h"
#include "platform/child_process.h"
#include "platform/clock.h"
#include "platform/message_pipe.h"
#include "platform/named_event.h"
#include "platform/paths.h"
#include "tests/support/input/input_test_support.h"
#include "tests/support/link_squatter.h"
#include "tests/support/x_events/x_event_recorder.h"
#include "tests/support/test_env.h"
#include "tests/support/xvfb_server.h"
#include "tests/support/test_ports.h"

namespace cv::ctrlagent {
namespace {

using test::RecordedEvent;
using Type = RecordedEvent::Type;

// ---- the command line ----

CommandLine Parse(std::vector<const char*> args, CtrlagentState& state) {
  args.insert(args.begin(), "ctrlagent");
  return ParseCommandLine(static_cast<int>(args.size()), args.data(), state);
}

TEST(CtrlagentCommandLine, ReadsTheCompanionLine) {
  CtrlagentState s;
  ASSERT_FALSE(Parse({"-p", "6786", "-r", "1280,800", "-c", "0x00000004,0x00000001", "-a", "192.168.1.20"}, s).usage);
  EXPECT_EQ(s.port, 6786);
  EXPECT_EQ(s.width, 1280);
  EXPECT_EQ(s.height, 800);
  EXPECT_EQ(s.optional_features, 4u);
  EXPECT_EQ(s.mandatory_features, 1u);
  ASSERT_TRUE(s.viewer_address);
  EXPECT_EQ(*s.viewer_address, inet_addr("192.168.1.20"));
  CtrlagentState t;
  ASSERT_FALSE(Parse({"/f", "stray", "-b", "7", "-p"}, t).usage) << "a value option standing last is ignored";
  EXPECT_EQ(t.trial, 1);
  EXPECT_EQ(t.benchmark, 1);
  EXPECT_EQ(t.benchmark_seconds, 7);
  EXPECT_EQ(t.port, 6784);
  EXPECT_FALSE(t.viewer_address);
}

TEST(CtrlagentCommandLine, BadSwitchesGiveTheUsage) {
  const std::vector<std::vector<const char*>> lines = {
      {"-h"},
      {"/x"},
      {"-P", "1"},
      {"-p", "0"},
      {"-p", "70000"},
      {"-p", "12ab"},
      {"-r", "1280x800"},
      {"-r", "0,800"},
      {"-c", "4"},
      {"-a", "1.2.3"},
      {"-a", "1.2.3.256"},
      {"-a", "localhost"},
      {"-a", "1.2.3.4 "},
  };
  for (const auto& line : lines) {
    CtrlagentState s;
    EXPECT_TRUE(Parse(line, s).usage) << line[0] << " " << (line.size() > 1 ? line[1] : "");
  }
}

TEST(CtrlagentCommandLine, Ipv4Addresses) {
  EXPECT_EQ(ParseIpv4("127.0.0.1"), std::optional<uint32_t>(htonl(0x7F000001)));
  EXPECT_EQ(ParseIpv4("0.0.0.0"), std::optional<uint32_t>(0));
  for (const char* bad : {"", "1.2.3.4.5", "1..2.3", "-1.2.3.4", "1.2.3.0004", "01.2.3.x", "::1"}) {
    EXPECT_FALSE(ParseIpv4(bad)) << bad;
  }
}

// ---- the refusals' summaries ----

// Past its first records in full, each refused peer is counted under its
// own name: an address, another local user (uid 0 and the unknown -1
// included) never taken for one another.
TEST(CtrlagentRefusals, EachPeerIsCountedUnderItsOwnName) {
  CtrlagentState s;
  const struct {
    uint64_t peer;
    int extra;
    const char* summary;
  } cases[] = {
      {RefusedPeer(inet_addr("127.0.0.1")), 3, "3 more refused connections from 127.0.0.1 in the last minute"},
      {RefusedPeer(0), 4, "4 more refused connections from 0.0.0.0 in the last minute"},
      {RefusedPeer(inet_addr("127.0.0.1"), 0), 5, "5 more refused connections from local user 0 in the last minute"},
      {RefusedPeer(inet_addr("127.0.0.1"), 65534), 6,
       "6 more refused connections from local user 65534 in the last minute"},
      {RefusedPeer(inet_addr("127.0.0.1"), -1), 7,
       "7 more refused connections from an unknown local user in the last minute"},
  };
  for (const auto& c : cases) {
    for (int i = 0; i < RepeatedRecordLimiter::kFullPerPeer + c.extra; ++i) s.refusals.Admit(0, c.peer, 1);
  }
  std::vector<std::string> summaries = s.refusals.Due(2, true);
  std::sort(summaries.begin(), summaries.end());
  std::vector<std::string> expected;
  for (const auto& c : cases) expected.push_back(c.summary);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(summaries, expected);
}

// ---- the program ----

// A viewer's TCP connection from `source` (any 127.x address) to the agent.
int ConnectFrom(const char* source, uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = inet_addr(source);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
    close(fd);
    return -1;
  }
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < 100; ++i) {  // the agent may still be starting
    if (connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof(peer)) == 0) return fd;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  close(fd);
  return -1;
}

bool SendRecord(int fd, uint32_t type, uint32_t wparam = 0, uint32_t lparam = 0) {
  const auto bytes = ControlMessage{type, wparam, lparam}.Encode();
  return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Reads for `ms` milliseconds: the heartbeat records that arrived, -1 when
// something else arrived, and whether the agent closed the connection.
struct Heard {
  int heartbeats = 0;
  bool other = false;
  bool closed = false;
};
Heard Listen(int fd, int ms) {
  Heard heard;
  std::vector<uint8_t> bytes;
  const uint64_t end = platform::MonotonicMs() + ms;
  for (uint64_t now; (now = platform::MonotonicMs()) < end;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(end - now)) <= 0) continue;
    uint8_t buf[256];
    const ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n <= 0) {
      heard.closed = true;
      break;
    }
    bytes.insert(bytes.end(), buf, buf + n);
  }
  for (size_t at = 0; at + 12 <= bytes.size(); at += 12) {
    auto m = ControlMessage::Decode(wire::Bytes(bytes.data() + at, 12));
    if (m->type == CONTROL_MSG_HEARTBEAT && m->wparam == 0 && m->lparam == 0) {
      ++heard.heartbeats;
    } else {
      heard.other = true;
    }
  }
  if (bytes.size() % 12 != 0) heard.other = true;
  return heard;
}

// deskhost's log pipe, keeping every record the agent sends.
class LogCollector {
 public:
  LogCollector() {
    auto server = platform::MessagePipeServer::Listen("ORLOLogPipe");
    if (!server) return;
    server_ = std::move(*server);
    thread_ = std::thread([this] {
      for (;;) {
        auto client = server_.Accept(-1);
        if (!client) return;
        char buf[2048];
        for (;;) {
          auto n = client->Receive(buf, sizeof(buf), -1);
          if (!n || *n == 0) break;
          std::lock_guard<std::mutex> lock(mutex_);
          records_.emplace_back(buf, strnlen(buf, *n));
        }
      }
    });
  }
  ~LogCollector() {
    server_.Shutdown();
    if (thread_.joinable()) thread_.join();
  }
  std::vector<std::string> Records() {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }
  // Whether a record (from the `from`th on) holds `text`, waiting up to `ms`
  // for it to arrive.
  bool Has(const std::string& text, int ms = 3000, size_t from = 0) {
    for (int i = 0; i < ms / 50; ++i) {
      const std::vector<std::string> records = Records();
      for (size_t at = from; at < records.size(); ++at) {
        if (records[at].find(text) != std::string::npos) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  platform::MessagePipeServer server_;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> records_;
};

class CtrlagentProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::XvfbOptions options;
    options.width = 1024;
    options.height = 768;
    xvfb_ = std::make_unique<test::XvfbServer>(options);
    ASSERT_TRUE(xvfb_->started()) << xvfb_->error();
    env_.Set("DISPLAY", xvfb_->display());
    ASSERT_TRUE(test::SetKeyboardLayout(xvfb_->display(), "us"));
    auto state_dir = platform::StateDir();
    ASSERT_TRUE(state_dir.ok());
    std::ofstream(*state_dir + "/debug.dvm") << "";  // every record, debug ones too
    logs_ = std::make_unique<LogCollector>();
    port_ = cv::test::ReservePort();
    ASSERT_NE(port_, 0);
  }

  void TearDown() override {
    for (int fd : fds_) close(fd);
    if (agent_.pid() > 0) agent_.Terminate(500);
    platform::NamedEvent::Unlink(kInputExitEventName);
  }

  void CreateExitEvent() {
    auto event = platform::NamedEvent::Create(kInputExitEventName);
    ASSERT_TRUE(event.ok());
    event_ = std::make_unique<platform::NamedEvent>(std::move(*event));
  }

  // Starts the agent; `listener`, when given, is handed to it as deskhost
  // hands the port it listened on.
  void Start(std::vector<std::string> args, int listener = -1) {
    const std::string bin = test::BinPath("ctrlagent");
    const std::string dir = bin.substr(0, bin.rfind('/'));
    // Standard output (CInput's log) goes to a file of the test's.
    stdout_path_ = env_.Path("agent_stdout.txt");
    const int saved = dup(1);
    const int out = open(stdout_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    fflush(stdout);
    dup2(out, 1);
    auto child = listener < 0 ? platform::ChildProcess::Spawn("ctrlagent", args, dir)
                              : platform::ChildProcess::SpawnHandingListeners("ctrlagent", args, dir, {listener});
    dup2(saved, 1);
    close(saved);
    close(out);
    ASSERT_TRUE(child.ok()) << child.error();
    agent_ = std::move(*child);
  }

  // The exit event, an X client that records what reaches the display, the
  // agent of a session and its viewer's connection.
  void StartWatchedSession(int* viewer) {
    ASSERT_NO_FATAL_FAILURE(CreateExitEvent());
    recorder_ = std::make_unique<test::XEventRecorder>(xvfb_->display());
    ASSERT_TRUE(recorder_->ok());
    ASSERT_NO_FATAL_FAILURE(Start(Session()));
    *viewer = Viewer();
    ASSERT_GE(*viewer, 0);
  }

  std::vector<std::string> Session(const char* viewer = "127.0.0.1") {
    return {"-p", std::to_string(port_), "-r", "1024,768", "-c", "0x00000004,0x00000001", "-a", viewer};
  }

  int Viewer(const char* source = "127.0.0.1") {
    const int fd = ConnectFrom(source, port_);
    if (fd >= 0) fds_.push_back(fd);
    return fd;
  }

  std::string AgentStdout() {
    std::ifstream in(stdout_path_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  test::TempEnv env_;
  std::unique_ptr<test::XvfbServer> xvfb_;
  std::unique_ptr<test::XEventRecorder> recorder_;
  std::unique_ptr<LogCollector> logs_;
  std::unique_ptr<platform::NamedEvent> event_;
  platform::ChildProcess agent_;
  uint16_t port_ = 0;
  std::vector<int> fds_;
  std::string stdout_path_;
};

TEST_F(CtrlagentProgramTest, ViewerInputReachesTheDisplay) {
  int viewer = -1;
  ASSERT_NO_FATAL_FAILURE(StartWatchedSession(&viewer));

  // Relative pointer mode: the pointer starts mid-screen (512, 384) and the
  // last viewer position is (512, 384), so a move to (612, 334) shifts it by
  // (100, -50).
  ASSERT_TRUE(SendRecord(viewer, CONTROL_MSG_MOUSEMOVE, 0, 334u << 16 | 612u));
  ASSERT_TRUE(recorder_->WaitFor([](const auto& events) {
    return std::any_of(events.begin(), events.end(),
                       [](const RecordedEvent& e) { return e.type == Type::kMotion && e.x == 612 && e.y == 334; });
  }));
  ASSERT_TRUE(SendRecord(viewer, CONTROL_MSG_RELATIVEMOVE, 0, 0xFFFEu << 16 | 3u));  // (3, -2) -> (6, -6)
  ASSERT_TRUE(recorder_->WaitFor([](const auto& events) {
    return std::any_of(events.begin(), events.end(),
                       [](const RecordedEvent& e) { return e.type == Type::kMotion && e.x == 618 && e.y == 328; });
  }));
  ASSERT_TRUE(SendRecord(viewer, CONTROL_MSG_LBUTTONCLICK));
  ASSERT_TRUE(SendRecord(viewer, CONTROL_MSG_RBUTTONDOWN, 0, 0));
  ASSERT_TRUE(SendRecord(viewer, CONTROL_MSG_RBUTTONUP, 0, 0));
  ASSERT_TRUE(SendRecord(viewer, CONTROL_MSG_WHEELMOVE, 0, 0xFFECu << 16));  // -20 * -6: one notch forward
  auto buttons = recorder_->WaitForType(Type::kButtonPress, 3);
  ASSERT_EQ(buttons.size(), 3u);
  EXPECT_EQ(buttons[0].button, 1u);
  EXPECT_EQ(buttons[0].x, 618);
  EXPECT_EQ(buttons[1].button, 3u);
  EXPECT_EQ(buttons[2].button, 4u);

  ASSERT_TRUE(SendRecord(viewer, CONTROL_MSG_KEYDOWN, 0x51, 0x10 << 16));  // q
  ASSERT_TRUE(SendRecord(viewer, CONTROL_MSG_KEYUP, 0x51, 0x10 << 16));
  ASSERT_TRUE(SendRecord(viewer, CONTROL_MSG_UNICODE, 0, 'w'));     // through its scan code
  ASSERT_TRUE(SendRecord(viewer, CONTROL_MSG_UNICODE, 0, 0x20AC));  // as text
  ASSERT_TRUE(SendRecord(viewer, CONTROL_MSG_ZOOM, 150));           // Ctrl + keypad plus
  auto keys = recorder_->WaitForType(Type::kKeyPress, 5, 10000);
  ASSERT_EQ(keys.size(), 5u);
  EXPECT_EQ(keys[0].character, uint32_t{'q'});
  EXPECT_EQ(keys[1].character, uint32_t{'w'});
  EXPECT_EQ(keys[2].character, 0x20ACu);
  EXPECT_EQ(keys[3].keysym, 0xFFE3u);  // Control_L
  EXPECT_EQ(keys[4].keysym, 0xFFABu);  // KP_Add

  ASSERT_TRUE(SendRecord(viewer, CONTROL_MSG_QUIT));
  EXPECT_EQ(agent_.Wait(5000), std::optional<int>(10));

  // What was typed reaches no log: not the pipe, not CInput's own output.
  std::vector<std::string> all = logs_->Records();
  all.push_back(AgentStdout());
  EXPECT_TRUE(logs_->Has("(SetupStream) accept input connect.."));
  EXPECT_TRUE(logs_->Has("(main) client unicode key enable [*]"));
  for (const std::string& r : all) {
    for (const char* secret : {"(81", "(51)", "8364", "20ac", "20AC", "(119", "(77)"}) {
      EXPECT_EQ(r.find(secret), std::string::npos) << r;
    }
  }
}

TEST_F(CtrlagentProgramTest, HeartbeatsEverySecondAndSilenceEndsTheSession) {
  ASSERT_NO_FATAL_FAILURE(CreateExitEvent());
  ASSERT_NO_FATAL_FAILURE(Start(Session()));
  const int viewer = Viewer();
  ASSERT_GE(viewer, 0);
  const uint64_t start = platform::MonotonicMs();
  Heard first = Listen(viewer, 3500);
  EXPECT_GE(first.heartbeats, 3);
  EXPECT_LE(first.heartbeats, 4);
  EXPECT_FALSE(first.other);
  // A message every 5 s keeps the session.
  ASSERT_TRUE(SendRecord(viewer, 0x7777));
  Listen(viewer, 5000);
  ASSERT_TRUE(SendRecord(viewer, 0x7777));
  const uint64_t last = platform::MonotonicMs();
  // The eleventh silent second signals InputExitEvent, which releases the
  // agent's own wait (deskhost's session thread would share the signals).
  EXPECT_EQ(agent_.Wait(16000), std::optional<int>(0));
  const uint64_t ended = platform::MonotonicMs();
  EXPECT_GE(ended - last, 10000u);
  EXPECT_LE(ended - last, 13500u);
  EXPECT_GE(ended - start, 18000u) << "the messages kept it alive";
  EXPECT_TRUE(logs_->Has("(HeartbeatThread) Heartbeat timeout."));
  EXPECT_TRUE(logs_->Has("(main) Input service exit."));
}

TEST_F(CtrlagentProgramTest, NoViewerWithinTwentyFiveSeconds) {
  ASSERT_NO_FATAL_FAILURE(CreateExitEvent());
  const uint64_t start = platform::MonotonicMs();
  ASSERT_NO_FATAL_FAILURE(Start(Session()));
  EXPECT_EQ(agent_.Wait(35000), std::optional<int>(255));
  EXPECT_GE(platform::MonotonicMs() - start, 24500u);
  EXPECT_TRUE(logs_->Has("(SetupStream) accept time out, exit ctrlagent"));
}

TEST_F(CtrlagentProgramTest, OnlyTheNamedViewerIsServed) {
  ASSERT_NO_FATAL_FAILURE(CreateExitEvent());
  ASSERT_NO_FATAL_FAILURE(Start(Session("127.0.0.2")));
  const int stranger = Viewer("127.0.0.1");
  ASSERT_GE(stranger, 0);
  Heard refused = Listen(stranger, 2000);
  EXPECT_TRUE(refused.closed);
  EXPECT_EQ(refused.heartbeats, 0);
  EXPECT_TRUE(logs_->Has("(SetupStream) refused connection from 127.0.0.1"));
  const int viewer = Viewer("127.0.0.2");
  ASSERT_GE(viewer, 0);
  EXPECT_GE(Listen(viewer, 1500).heartbeats, 1);
  // A second connection is never served; the first goes on.
  const int second = Viewer("127.0.0.2");
  ASSERT_GE(second, 0);
  EXPECT_EQ(Listen(second, 1500).heartbeats, 0);
  EXPECT_GE(Listen(viewer, 1500).heartbeats, 1);
  EXPECT_FALSE(agent_.Poll().has_value());
  // The viewer vanishes: the agent ends with -2.
  close(viewer);
  fds_.erase(std::find(fds_.begin(), fds_.end(), viewer));
  EXPECT_EQ(agent_.Wait(5000), std::optional<int>(254));
}

// Connections from 127.0.0.1 that close at once, made by two threads for
// `ms` once the first got through (at most 10 s in all): how many got through.
int FloodFromLoopback(uint16_t port, int ms) {
  std::atomic<int> made{0};
  std::atomic<bool> stop{false};
  auto loop = [&] {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    while (!stop) {
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      // A full backlog drops the SYN, and the connect would wait a second for
      // the next: this loop gives up at once and knocks again.
      const timeval limit{0, 20 * 1000};
      setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
      if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0) {
        ++made;
      } else if (errno == ECONNREFUSED) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // not listening yet
      }
      close(fd);
    }
  };
  std::thread a(loop), b(loop);
  const uint64_t start = platform::MonotonicMs();
  while (made == 0 && platform::MonotonicMs() - start < static_cast<uint64_t>(10000 - ms)) platform::SleepMs(10);
  platform::SleepMs(ms);
  stop = true;
  a.join();
  b.join();
  return made;
}

// A flood of connections from another address while the viewer is awaited
// writes its first refusals in full and then only their count, whether the
// wait ends with the viewer or with SIGTERM: the flood adds few records, so
// the log's first ones are not rotated away.
TEST_F(CtrlagentProgramTest, AFloodOfRefusedConnectionsIsSummarised) {
  ASSERT_NO_FATAL_FAILURE(CreateExitEvent());
  for (const bool viewer_comes : {false, true}) {
    SCOPED_TRACE(viewer_comes ? "the viewer comes" : "SIGTERM ends the wait");
    const size_t before = logs_->Records().size();
    ASSERT_NO_FATAL_FAILURE(Start(Session("127.0.0.2")));
    const int made = FloodFromLoopback(port_, 2000);
    ASSERT_GE(made, 3 * RepeatedRecordLimiter::kFullPerMinute) << "the flood got too few connections through";
    if (viewer_comes) {
      const int viewer = Viewer("127.0.0.2");
      ASSERT_GE(viewer, 0);
      EXPECT_GE(Listen(viewer, 1500).heartbeats, 1);
      EXPECT_TRUE(logs_->Has("(SetupStream) accept input connect..", 3000, before));
    } else {
      EXPECT_EQ(agent_.Terminate(3000), 2);
    }
    EXPECT_TRUE(logs_->Has("more refused connections from 127.0.0.1 in the last minute", 3000, before));
    const std::vector<std::string> all = logs_->Records();
    ASSERT_GT(all.size(), before);
    const std::vector<std::string> records(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    int full = 0;
    long counted = 0;
    for (const std::string& r : records) {
      if (r.find("(SetupStream) refused connection from 127.0.0.1") != std::string::npos) ++full;
      const size_t at = r.find(" more refused connections from 127.0.0.1 in the last minute");
      const size_t number = r.find(") ");
      if (at != std::string::npos && number != std::string::npos && number < at) {
        counted += std::strtol(r.c_str() + number + 2, nullptr, 10);
      }
    }
    EXPECT_GE(full, 1);
    EXPECT_LE(full, RepeatedRecordLimiter::kFullPerPeer) << made << " connections";
    EXPECT_GT(counted, 0);
    EXPECT_LE(full + counted, made) << "each refusal is one of the flood's connections";
    EXPECT_GE(full + counted, made / 2) << "the summary counts the flood";
    // What rotates the log's first records away is the number of records,
    // whatever their kind: the whole wait writes a few.
    EXPECT_LE(records.size(), static_cast<size_t>(RepeatedRecordLimiter::kFullPerPeer + 20)) << made << " connections";
    if (viewer_comes) {
      EXPECT_EQ(agent_.Terminate(3000), 2);
    }
  }
}

// deskhost names 127.0.0.1 for a viewer that came through netbridge, which
// every local user shares: another user that connects to the port in a
// tight loop is refused, and the viewer gets its heartbeats.
TEST_F(CtrlagentProgramTest, AnotherUsersLoopbackConnectionsAreRefused) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
  ASSERT_NO_FATAL_FAILURE(CreateExitEvent());
  ASSERT_NO_FATAL_FAILURE(Start(Session("127.0.0.1")));
  test::LinkSquatter squatter("connect", 6000, {port_});
  // The viewer comes once the loop has been refused at least once: on a busy
  // machine the loop may start later than any fixed pause.
  EXPECT_TRUE(logs_->Has("(SetupStream) refused connection from 127.0.0.1 of user 65534", 20000));
  const int viewer = Viewer("127.0.0.1");
  ASSERT_GE(viewer, 0);
  EXPECT_GE(Listen(viewer, 3000).heartbeats, 1);
  const std::string result = squatter.Line();
  EXPECT_NE(result.find("bytes 0\n"), std::string::npos) << result;
  EXPECT_FALSE(agent_.Poll().has_value());
}

// Another user's loop that connects and closes at once. The kernel reports
// a closed socket as root's: with ctrlagent as root it must still not pass
// for this user's. The agent is held still while the loop's connections
// wait for it, so it surely finds them closed; the loop then goes on while
// the viewer connects.
TEST_F(CtrlagentProgramTest, AnotherUsersClosedLoopbackConnectionsAreRefused) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
  ASSERT_NO_FATAL_FAILURE(CreateExitEvent());
  ASSERT_NO_FATAL_FAILURE(Start(Session("127.0.0.1")));
  const uint64_t deadline = platform::MonotonicMs() + 15000;
  while (test::WaitingConnections(port_) < 0 && platform::MonotonicMs() < deadline) platform::SleepMs(20);
  ASSERT_EQ(::kill(agent_.pid(), SIGSTOP), 0);
  const std::string knocked = test::LinkSquatter("knock", 1000, {port_}).Line();
  const int waiting = test::WaitingConnections(port_);
  ASSERT_EQ(::kill(agent_.pid(), SIGCONT), 0);
  ASSERT_GE(waiting, 1) << knocked;
  test::LinkSquatter race("knock", 3000, {port_});
  const int viewer = Viewer("127.0.0.1");
  ASSERT_GE(viewer, 0);
  EXPECT_GE(Listen(viewer, 3000).heartbeats, 1);
  EXPECT_TRUE(logs_->Has("(SetupStream) refused connection from 127.0.0.1 of user -1"));
  EXPECT_FALSE(agent_.Poll().has_value());
}

// deskhost listens on the port before it tells the viewer it was accepted
// and hands the listener over: the agent serves the viewer on it (binding
// the port again would fail: it is taken, by that very listener). A handed
// socket on another port is not taken for it; the agent listens itself.
TEST_F(CtrlagentProgramTest, AListenerHandedOverServesTheViewer) {
  ASSERT_NO_FATAL_FAILURE(CreateExitEvent());
  {
    auto listener = platform::Socket::Listen("0.0.0.0", port_, 5);
    ASSERT_TRUE(listener) << listener.error();
    ASSERT_NO_FATAL_FAILURE(Start(Session(), listener->fd()));
    const int viewer = Viewer();
    ASSERT_GE(viewer, 0);
    // The agent holds it now: ours may go.
    listener->Close();
    EXPECT_GE(Listen(viewer, 2500).heartbeats, 1);
    for (const auto& record : logs_->Records()) EXPECT_EQ(record.find("bind port"), std::string::npos) << record;
    EXPECT_FALSE(agent_.Poll().has_value());
    EXPECT_EQ(agent_.Terminate(3000), 2);
  }
  {
    const uint16_t other = test::ReservePort();
    auto elsewhere = platform::Socket::Listen("0.0.0.0", other, 5);
    ASSERT_TRUE(elsewhere) << elsewhere.error();
    ASSERT_NO_FATAL_FAILURE(Start(Session(), elsewhere->fd()));
    const int viewer = Viewer();
    ASSERT_GE(viewer, 0);
    EXPECT_GE(Listen(viewer, 2500).heartbeats, 1);
    EXPECT_TRUE(logs_->Has("a handed socket is not a listener on port " + std::to_string(port_)));
  }
}

TEST_F(CtrlagentProgramTest, PartialRecordThenCloseEndsWithMinusTwo) {
  ASSERT_NO_FATAL_FAILURE(CreateExitEvent());
  ASSERT_NO_FATAL_FAILURE(Start(Session()));
  const int viewer = Viewer();
  ASSERT_GE(viewer, 0);
  // Unknown types and a record in pieces keep the stream aligned.
  ASSERT_TRUE(SendRecord(viewer, 0xDEADBEEF, 0xFFFFFFFF, 0xFFFFFFFF));
  ASSERT_TRUE(SendRecord(viewer, CONTROL_MSG_HEARTBEAT));
  const auto quit = ControlMessage{CONTROL_MSG_MOUSEACCEL, 0, 4}.Encode();
  ASSERT_EQ(send(viewer, quit.data(), 5, MSG_NOSIGNAL), 5);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(send(viewer, quit.data() + 5, 7, MSG_NOSIGNAL), 7);
  EXPECT_FALSE(agent_.Wait(1500).has_value()) << "still running";
  ASSERT_EQ(send(viewer, quit.data(), 7, MSG_NOSIGNAL), 7);  // then half a record and gone
  shutdown(viewer, SHUT_WR);
  EXPECT_EQ(agent_.Wait(5000), std::optional<int>(254));
}

TEST_F(CtrlagentProgramTest, SigtermEndsWithTwo) {
  ASSERT_NO_FATAL_FAILURE(CreateExitEvent());
  ASSERT_NO_FATAL_FAILURE(Start(Session()));
  ASSERT_GE(Viewer(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(agent_.Terminate(3000), 2);
}

TEST_F(CtrlagentProgramTest, EndedWhileTypingLeavesNoKeyHeldOrBound) {
  int viewer = -1;
  ASSERT_NO_FATAL_FAILURE(StartWatchedSession(&viewer));
  // Each U+20AC holds a spare key code for 100 ms, one after the other: the
  // end comes while one is held.
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(SendRecord(viewer, CONTROL_MSG_UNICODE, 0, 0x20AC));
  ASSERT_EQ(recorder_->WaitForType(Type::kKeyPress, 1).size(), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  EXPECT_EQ(agent_.Terminate(3000), 2);
  auto presses = recorder_->WaitForType(Type::kKeyPress, 1);
  ASSERT_NO_FATAL_FAILURE(test::ExpectSpareKeyCodeGivenBack(*recorder_, presses));
}

TEST_F(CtrlagentProgramTest, ShortRuns) {
  ASSERT_NO_FATAL_FAILURE(CreateExitEvent());
  struct Case {
    std::vector<std::string> args;
    int code;
  };
  const Case cases[] = {
      {{"-h"}, 1},
      {{"/q"}, 1},
      {{"-a", "not-an-address"}, 1},
      {{"-p", std::to_string(port_), "-f"}, 2},
      {{"-p", std::to_string(port_), "-b", "5"}, 254},  // no connection for the heartbeat
  };
  for (const Case& c : cases) {
    ASSERT_NO_FATAL_FAILURE(Start(c.args));
    EXPECT_EQ(agent_.Wait(5000), std::optional<int>(c.code)) << c.args[0];
    EXPECT_EQ(AgentStdout().find("Usage: ctrlagent [-h]") != std::string::npos, c.code == 1) << c.args[0];
  }
}

TEST_F(CtrlagentProgramTest, WithoutTheExitEventTheSessionEndsAtOnce) {
  ASSERT_NO_FATAL_FAILURE(Start(Session()));
  ASSERT_GE(Viewer(), 0);
  EXPECT_EQ(agent_.Wait(5000), std::optional<int>(0));
  EXPECT_TRUE(logs_->Has("(main) open InputExitEvent fail:"));
}

}  // namespace
}  // namespace cv::ctrlagent
