// deskhost's log server with real client processes on the real log pipe, in
// a temporary state directory that the test makes its current directory (as
// deskhost does).
// GCC 12 warns falsely inside <regex> once the sanitizers are on.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "deskhost/server/log_server.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/logger.h"
#include "tests/support/fd_capture.h"
#include "platform/child_process.h"
#include "platform/message_pipe.h"
#include "tests/support/test_env.h"

namespace cv {
namespace {

using platform::ChildProcess;
using platform::MessagePipe;

using ::cv::test::ReadFileText;

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Waits (bounded) until CVLog.txt holds at least `lines` lines.
std::string WaitForLines(size_t lines, int timeout_ms = 15000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string text;
  do {
    text = ReadFileText("CVLog.txt");
    if (Lines(text).size() >= lines) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < end);
  return text;
}

std::string Records(int n, const char* prefix = "<1>Jan  1 00:00:00 test: record ") {
  std::string s;
  for (int i = 0; i < n; ++i) s += prefix + std::to_string(i) + "\n";
  return s;
}

// The lines are the records of clients "client0".."client<clients-1>", each
// of which logged `records` records: every record whole, exactly once, and
// each client's in their order.
void ExpectEveryRecordOnceInOrder(const std::vector<std::string>& lines, int clients, int records) {
  const std::regex record(R"(<1>[A-Z][a-z]{2} [ \d]\d \d\d:\d\d:\d\d client(\d): \(main\) record (\d+) of )" +
                          std::to_string(records));
  std::map<int, int> next;
  for (const std::string& line : lines) {
    std::smatch g;
    ASSERT_TRUE(std::regex_match(line, g, record)) << line;
    const int client = std::stoi(g[1]);
    EXPECT_EQ(std::stoi(g[2]), next[client]++) << "client " << client;
  }
  for (int c = 0; c < clients; ++c) EXPECT_EQ(next[c], records) << "client " << c;
}

class LogServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(::getcwd(cwd_, sizeof cwd_));
    ASSERT_EQ(::chdir(env_.state_home().c_str()), 0);
  }
  void TearDown() override { ASSERT_EQ(::chdir(cwd_), 0); }

  std::string LogPath() const { return env_.state_home() + "/vidpump_log.txt"; }
  // A client process that logs `records` records with `tag`.
  ChildProcess Client(const std::string& tag, int records, int level = LOG_INFO) {
    auto c = ChildProcess::Spawn("log_server_client", {tag, std::to_string(records), LogPath(), std::to_string(level)});
    EXPECT_TRUE(c) << "cannot start log_server_client: " << c.error();
    return c ? std::move(c.value()) : ChildProcess();
  }
  static MessagePipe RawClient() {
    auto p = MessagePipe::Connect(kLogPipeName);
    EXPECT_TRUE(p) << p.error();
    return p ? std::move(p.value()) : MessagePipe();
  }
  static void Send(MessagePipe& pipe, const std::string& bytes) {
    ASSERT_TRUE(pipe.Send(bytes.data(), bytes.size()).ok());
  }

  test::TempEnv env_;
  char cwd_[4096];
};

// ---- the log file back end ----

TEST_F(LogServerTest, OnlyLinesBeginningWithARecordHeaderAreCounted) {
  struct Case {
    const char* name;
    std::string content;
    int records;
  } cases[] = {
      {"empty", "", 0},
      {"records", "<1>a\n<0>b\n<3>c\n", 3},
      {"not headers", "<x>a\n<12>b\nplain\n <1>c\n<1\n", 0},
      {"record with a line break", "<1>first\nsecond line\n<2>next\n", 2},
      {"long line read in pieces", "<1>" + std::string(1020, 'a') + "<2>tail\n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream("count.txt", std::ios::binary | std::ios::trunc) << c.content;
    CLogBackendFile backend;
    backend.SetName("count.txt");
    ASSERT_EQ(backend.Open(), 0);
    EXPECT_EQ(backend.lines(), c.records);
  }
}

TEST_F(LogServerTest, ThreeThousandthRecordMovesTheFileToTheBackup) {
  std::ofstream("CVLog.txt.bak") << "old backup\n";
  CLogBackendFile backend;
  backend.SetName("CVLog.txt");
  ASSERT_EQ(backend.Open(), 0);
  const std::string all = Records(3000);
  const auto lines = Lines(all);
  for (int i = 0; i < 2999; ++i) {
    const std::string line = lines[i] + "\n";
    ASSERT_EQ(backend.Write(line.c_str(), line.size() + 1), 0);
  }
  EXPECT_EQ(ReadFileText("CVLog.txt.bak"), "old backup\n");
  const std::string last = lines[2999] + "\n";
  ASSERT_EQ(backend.Write(last.c_str(), last.size() + 1), 0);
  EXPECT_EQ(ReadFileText("CVLog.txt.bak"), all);
  EXPECT_EQ(ReadFileText("CVLog.txt"), "");
  EXPECT_EQ(backend.lines(), 0);
  ASSERT_EQ(backend.Write("<1>after\n", 10), 0);
  EXPECT_EQ(ReadFileText("CVLog.txt"), "<1>after\n");
}

TEST_F(LogServerTest, FileAlreadyFullAtStartIsRotatedBeforeTheFirstNewRecord) {
  const std::string full = Records(3000);
  std::ofstream("CVLog.txt", std::ios::binary) << full;
  CLogBackendFile backend;
  backend.SetName("CVLog.txt");
  ASSERT_EQ(backend.Open(), 0);
  EXPECT_EQ(ReadFileText("CVLog.txt.bak"), full);
  ASSERT_EQ(backend.Write("<1>new\n", 8), 0);
  EXPECT_EQ(ReadFileText("CVLog.txt"), "<1>new\n");
}

TEST_F(LogServerTest, FileWithRoomLeftIsAppendedTo) {
  std::ofstream("CVLog.txt", std::ios::binary) << Records(2998);
  CLogBackendFile backend;
  backend.SetName("CVLog.txt");
  ASSERT_EQ(backend.Open(), 0);
  EXPECT_EQ(backend.lines(), 2998);
  ASSERT_EQ(backend.Write("<1>a\nsecond line\n", 100), 0);  // one record, two lines
  EXPECT_FALSE(Exists("CVLog.txt.bak"));
  ASSERT_EQ(backend.Write("<1>b\n", 6), 0);
  EXPECT_TRUE(Exists("CVLog.txt.bak"));
}

TEST_F(LogServerTest, BackEndWithoutFileRefusesWrites) {
  ASSERT_EQ(::mkdir("CVLog.txt", 0700), 0);
  CLogBackendFile backend;
  backend.SetName("CVLog.txt");
  EXPECT_EQ(backend.Open(), -1);
  EXPECT_EQ(backend.Write("<1>x\n", 6), -1);
}

// The log names viewers and their addresses. Whatever the umask, the log
// and its backup are the user's alone; wider files of the user are narrowed
// (also one rotated into the backup at once), someone else's are left alone.
TEST_F(LogServerTest, LogAndBackupAreForTheUserAlone) {
  struct Case {
    const char* what;
    int log_mode;     // -1: no file yet
    int backup_mode;  // -1: no file yet
    bool full;        // the log already holds 3,000 records: rotated at Open
    bool of_nobody;   // both files belong to uid nobody (needs root)
    unsigned log_after, backup_after;
  } cases[] = {
      {"new files", -1, -1, false, false, 0600, 0},
      {"readable by all", 0644, 0644, false, false, 0600, 0600},
      {"writable by all", 0666, 0604, false, false, 0600, 0600},
      {"full log readable by all", 0644, -1, true, false, 0600, 0600},
      {"already private", 0600, 0600, false, false, 0600, 0600},
      {"someone else's", 0644, 0644, false, true, 0644, 0644},
  };
  struct UmaskZero {
    mode_t old = ::umask(0);  // so that only the mode a file is created with counts
    ~UmaskZero() { ::umask(old); }
  } umask_zero;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.of_nobody && ::geteuid() != 0) continue;
    ::unlink("CVLog.txt");
    ::unlink("CVLog.txt.bak");
    struct File {
      const char* name;
      int mode;
      std::string text;
    };
    for (const File& f : {File{"CVLog.txt", c.log_mode, Records(c.full ? 3000 : 1)},
                          File{"CVLog.txt.bak", c.backup_mode, Records(1)}}) {
      if (f.mode < 0) continue;
      std::ofstream(f.name, std::ios::binary) << f.text;
      ASSERT_EQ(::chmod(f.name, static_cast<mode_t>(f.mode)), 0);
      if (c.of_nobody) {
        ASSERT_EQ(::chown(f.name, 65534, 65534), 0);
      }
    }
    CLogBackendFile backend;
    backend.SetName("CVLog.txt");
    ASSERT_EQ(backend.Open(), 0);
    struct stat st {};
    ASSERT_EQ(::stat("CVLog.txt", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.log_after);
    if (c.backup_after != 0) {
      ASSERT_EQ(::stat("CVLog.txt.bak", &st), 0);
      EXPECT_EQ(st.st_mode & 07777, c.backup_after);
    }
    if (c.of_nobody) continue;
    // A rotation makes a fresh log; the backup is the old one.
    for (int i = backend.lines(); i < CLogBackendFile::kRotateRecords; ++i) ASSERT_EQ(backend.Write("<1>r\n", 6), 0);
    ASSERT_EQ(::stat("CVLog.txt", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat("CVLog.txt.bak", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
}

// ---- the server ----

TEST_F(LogServerTest, InitAndStartRefuseRepeatsAndWrongOrder) {
  LogServer server;
  EXPECT_EQ(server.Start(), -1);  // not initialised
  ASSERT_EQ(server.Init(), 0);
  EXPECT_EQ(server.Init(), -1);
  ASSERT_EQ(server.Start(), 0);
  EXPECT_EQ(server.Start(), -1);
  server.Stop();
  server.Stop();                 // nothing left to stop
  EXPECT_EQ(server.Start(), 0);  // a stopped server can serve again
}

TEST_F(LogServerTest, LogFileThatCannotBeOpenedIsAClearError) {
  ASSERT_EQ(::mkdir("CVLog.txt", 0700), 0);
  test::FdCapture err(2);
  LogServer server;
  EXPECT_EQ(server.Init(), -1);
  EXPECT_EQ(server.Start(), -1);
  EXPECT_NE(err.Finish().find("LogServer: cannot open the log file CVLog.txt: Is a directory"), std::string::npos);
  server.Stop();
}

TEST_F(LogServerTest, SecondServerOnTheSamePipeIsRefused) {
  LogServer first, second;
  ASSERT_EQ(first.Init(), 0);
  ASSERT_EQ(first.Start(), 0);
  test::FdCapture err(2);
  ASSERT_EQ(second.Init(), 0);
  EXPECT_EQ(second.Start(), -1);
  EXPECT_NE(err.Finish().find("cannot serve the log pipe ORLOLogPipe"), std::string::npos);
}

// More clients than instances, all at once: every record arrives exactly
// once, whole, and each client's records in their order.
TEST_F(LogServerTest, SeveralClientProcessesLoseAndMixNothing) {
  LogServer server;
  ASSERT_EQ(server.Init(), 0);
  ASSERT_EQ(server.Start(), 0);
  constexpr int kClients = 6, kRecords = 400;
  std::vector<ChildProcess> clients;
  for (int c = 0; c < kClients; ++c) clients.push_back(Client("client" + std::to_string(c), kRecords));
  for (auto& c : clients) EXPECT_EQ(c.Wait(30000), 0);

  ExpectEveryRecordOnceInOrder(Lines(WaitForLines(kClients * kRecords)), kClients, kRecords);
}

// A full file at start goes to the backup before the first record; then
// clients writing at once cross the next 3,000 records: the backup holds
// exactly those 3,000, the log the rest, and no record is lost on the way.
TEST_F(LogServerTest, RotationWithClientsWritingAtOnceLosesNoRecord) {
  const std::string full = Records(3000, "<1>Jan  1 00:00:00 old: record ");
  std::ofstream("CVLog.txt", std::ios::binary) << full;
  LogServer server;
  ASSERT_EQ(server.Init(), 0);
  EXPECT_EQ(ReadFileText("CVLog.txt.bak"), full);
  EXPECT_EQ(ReadFileText("CVLog.txt"), "");
  ASSERT_EQ(server.Start(), 0);

  constexpr int kClients = 3, kRecords = 1002;  // 3,006 records in all
  std::vector<ChildProcess> clients;
  for (int c = 0; c < kClients; ++c) clients.push_back(Client("client" + std::to_string(c), kRecords));
  for (auto& c : clients) EXPECT_EQ(c.Wait(30000), 0);
  std::string rest;
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
       std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
    // The backup first: once it holds new records, the log is the new file.
    const bool rotated = ReadFileText("CVLog.txt.bak").find(" old: ") == std::string::npos;
    rest = ReadFileText("CVLog.txt");
    if (rotated && Lines(rest).size() >= 6) break;
  }
  server.Stop();

  std::vector<std::string> lines = Lines(ReadFileText("CVLog.txt.bak"));
  EXPECT_EQ(lines.size(), 3000u);
  EXPECT_EQ(Lines(rest).size(), 6u);
  for (const std::string& line : Lines(rest)) lines.push_back(line);
  ExpectEveryRecordOnceInOrder(lines, kClients, kRecords);
}

// Out of descriptors for a moment: the clients that came meanwhile are
// served once descriptors are free again, not left waiting for good.
TEST_F(LogServerTest, AcceptFailingForWantOfDescriptorsIsRetried) {
  LogServer server;
  ASSERT_EQ(server.Init(), 0);
  ASSERT_EQ(server.Start(), 0);
  test::FdCapture err(2);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct Restore {
    rlimit limit;
    ~Restore() { ::setrlimit(RLIMIT_NOFILE, &limit); }
  } restore{saved};  // also when an assertion ends the test early
  {
    // Room for one more descriptor, the client's: every accept fails.
    const int spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);  // the lowest free one
    ASSERT_GE(spare, 0);
    rlimit low = saved;
    low.rlim_cur = static_cast<rlim_t>(spare) + 1;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    ::close(spare);
    MessagePipe client = RawClient();
    ASSERT_EQ(client.fd(), spare);
    Send(client, "<1>while short of descriptors\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(WaitForLines(1, 5000), "<1>while short of descriptors\n");
  }
  EXPECT_NE(err.Finish().find("accept on the log pipe failed: Too many open files"), std::string::npos);
}

TEST_F(LogServerTest, ClientThatSendsNothingHarmsNobody) {
  LogServer server;
  ASSERT_EQ(server.Init(), 0);
  ASSERT_EQ(server.Start(), 0);
  MessagePipe silent = RawClient();
  ChildProcess talker = Client("talker", 50);
  EXPECT_EQ(talker.Wait(30000), 0);
  EXPECT_EQ(Lines(WaitForLines(50)).size(), 50u);
  server.Stop();  // returns although a client is still connected
  char buf[16];
  auto n = silent.Receive(buf, sizeof buf, 5000);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);  // the server closed its end
}

TEST_F(LogServerTest, OverlongRecordGivesAClearLineAndDisconnectsItsClient) {
  LogServer server;
  ASSERT_EQ(server.Init(), 0);
  ASSERT_EQ(server.Start(), 0);
  MessagePipe rogue = RawClient();
  Send(rogue, std::string(LogServer::kRequestSize + 1, 'x'));
  char buf[16];
  auto n = rogue.Receive(buf, sizeof buf, 5000);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);

  ChildProcess talker = Client("talker", 1);
  EXPECT_EQ(talker.Wait(30000), 0);
  const auto lines = Lines(WaitForLines(2));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(std::regex_match(
      lines[0],
      std::regex(
          R"(<2>.{15} monitor: \(LogServer::PipeThread\) \(\d+\) a log record longer than 4096 bytes was dropped and its client disconnected)")))
      << lines[0];
  EXPECT_NE(lines[1].find("talker: (main) record 0 of 1"), std::string::npos);
  EXPECT_EQ(ReadFileText("CVLog.txt").find("xxx"), std::string::npos);
}

// The read buffer is reused: a record without NUL must not carry the tail of
// a longer record read before it.
TEST_F(LogServerTest, RecordWithoutNulIsDelimitedByItsLength) {
  LogServer server;
  ASSERT_EQ(server.Init(), 0);
  ASSERT_EQ(server.Start(), 0);
  MessagePipe client = RawClient();
  Send(client, std::string("<1>a long first record\n\0", 24));
  Send(client, "<1>short\n");
  EXPECT_EQ(WaitForLines(2), "<1>a long first record\n<1>short\n");
}

TEST_F(LogServerTest, DebugRecordsArriveOnlyWithTheMarker) {
  LogServer server;
  ASSERT_EQ(server.Init(), 0);
  ASSERT_EQ(server.Start(), 0);
  ChildProcess without = Client("nodebug", 3, LOG_DEBUG);
  EXPECT_EQ(without.Wait(30000), 0);
  std::ofstream("debug.dvm") << "";
  ChildProcess with = Client("debug", 3, LOG_DEBUG);
  EXPECT_EQ(with.Wait(30000), 0);
  const std::string text = WaitForLines(3);
  EXPECT_EQ(text.find("nodebug"), std::string::npos);
  EXPECT_EQ(Lines(text).size(), 3u);
  EXPECT_NE(text.find("<3>"), std::string::npos);
}

TEST_F(LogServerTest, ClientsFindTheServerGoneAfterStop) {
  LogServer server;
  ASSERT_EQ(server.Init(), 0);
  ASSERT_EQ(server.Start(), 0);
  LoggerList list;
  list.SetTag("monitor");
  ASSERT_EQ(list.AddServerLogger(LogPath().c_str()), 0);
  LogPrint(&list, LOG_INFO, "before stop");
  WaitForLines(1);
  server.Stop();
  test::FdCapture out(1);
  LogPrint(&list, LOG_INFO, "after stop");
  LogPrint(&list, LOG_INFO, "after stop again");
  EXPECT_NE(out.Finish().find("LogServer is not existed!"), std::string::npos);
  EXPECT_EQ(ReadFileText("CVLog.txt").find("after stop"), std::string::npos);
}

}  // namespace
}  // namespace cv
