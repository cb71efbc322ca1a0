// The real netbridge program, started without arguments as deskhost starts
// it, with this test as deskhost's side of the pipe.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/wire_netbridge.h"
#include "netbridge/bridge/netbridge_settings.h"
#include "netbridge/bridge/pipe_client.h"
#include "platform/child_process.h"
#include "platform/message_pipe.h"
#include "tests/support/test_env.h"
#include "tests/support/test_ports.h"

namespace cv::netbridge {
namespace {

// netbridge's working directory is the state directory, as under deskhost.
class NetbridgeProgramTest : public ::testing::Test {
 protected:
  // The working directory becomes the state directory so that the relative "logging.ini" written
  // by the log test lands there; the old directory is saved first so TearDown can put the test
  // process back.
  void SetUp() override {
    std::filesystem::create_directories(env_.state_home());
    // getcwd fails when the path does not fit in these 4096 bytes, and the test then stops before
    // changing directory.
    char cwd[4096];
    ASSERT_TRUE(::getcwd(cwd, sizeof cwd));
    old_cwd_ = cwd;
    ASSERT_EQ(::chdir(env_.state_home().c_str()), 0);
    // Logins go to a loopback port where nothing listens, never off the host.
    const std::string dir = env_.config_home() + "/corvantel-vuruze";
    std::filesystem::create_directories(dir);
    ::chmod(dir.c_str(), 0700);
    // The stream is a temporary, so the hive is flushed and closed at the end of this statement,
    // before chmod runs. XmppHost is loopback and XmppPort is a port from ReservePort, which sends
    // any login to the host itself.
    std::ofstream(dir + "/user.hive") << "# corvantel-vuruze hive 1\n[" << kNetbridgeKey << "]\n"
                                      << "\"XmppHost\" sz \"127.0.0.1\"\n\"XmppPort\" dword " << cv::test::ReservePort()
                                      << "\n";
    ::chmod((dir + "/user.hive").c_str(), 0600);
  }
  // A failed chdir here is reported, but the test has already run.
  void TearDown() override { ASSERT_EQ(::chdir(old_cwd_.c_str()), 0); }

  // EXPECT_TRUE is used instead of ASSERT_TRUE because gtest's fatal assertions only compile in
  // functions that return void.
  platform::ChildProcess Spawn() {
    auto child = platform::ChildProcess::Spawn(
        "netbridge", {}, std::filesystem::path(cv::test::BinPath("netbridge")).parent_path().string());
    EXPECT_TRUE(child) << child.error();
    return std::move(*child);
  }
  // Listens, starts netbridge and takes its connection.
  void Connect(platform::ChildProcess* child, platform::MessagePipe* pipe) {
    // The member is reset before Listen so that a server from an earlier case in a loop no longer
    // holds kNetbridgePipeName when it is claimed again.
    server_ = platform::MessagePipeServer();
    auto listening = platform::MessagePipeServer::Listen(kNetbridgePipeName);
    ASSERT_TRUE(listening) << listening.error();
    server_ = std::move(*listening);
    *child = Spawn();
    auto accepted = server_.Accept(10000);
    ASSERT_TRUE(accepted) << accepted.error();
    *pipe = std::move(*accepted);
  }
  // The start record has a fixed host name and endpoints built from port 6783. It goes out as one
  // encoded message.
  void SendStart(platform::MessagePipe& pipe, const std::string& account, const std::string& password) {
    PipeStartRecord r;
    r.account = account;
    r.password = password;
    r.host_name = "test-pc";
    r.endpoints = PipeStartRecord::EndpointsFor(6783);
    const auto b = r.Encode();
    ASSERT_TRUE(pipe.Send(b.data(), b.size()).ok());
  }
  std::string LogPath() const { return env_.state_home() + "/netbridge.log"; }

  cv::test::TempEnv env_;
  std::string old_cwd_;
  platform::MessagePipeServer server_;
};

// With nothing listening on the pipe, netbridge exits with 0 and creates no log file.
TEST_F(NetbridgeProgramTest, WithoutThePipeItEndsAtOnceWithZero) {
  auto child = Spawn();
  EXPECT_EQ(child.Wait(10000), 0);
  EXPECT_FALSE(std::filesystem::exists(LogPath()));
}

// The cases are: no '@', an empty name before '@', a space in the name, an empty account, and an
// empty password. In each one, netbridge must close the pipe without writing.
TEST_F(NetbridgeProgramTest, AnInvalidOrEmptyAccountEndsWithoutAnyStatus) {
  const struct {
    const char* account;
    const char* password;
  } cases[] = {
      {"nodomain", "pw"}, {"@example.com", "pw"}, {"a b@example.com", "pw"}, {"", "pw"}, {"user@example.com", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.account) + "/" + c.password);
    platform::ChildProcess child;
    platform::MessagePipe pipe;
    ASSERT_NO_FATAL_FAILURE(Connect(&child, &pipe));
    SendStart(pipe, c.account, c.password);
    uint8_t buf[4096];
    auto n = pipe.Receive(buf, sizeof buf, 20000);
    ASSERT_TRUE(n);
    // Receive returning 0 bytes means the pipe closed before any status record was written.
    EXPECT_EQ(*n, 0u) << "a record was written";
    EXPECT_EQ(child.Wait(20000), 0);
  }
}

// The login goes to the hive's loopback port, where nothing listens. The first status record is
// all zero (status 0, value 0, empty text), and the second has status -1 and value 14.
TEST_F(NetbridgeProgramTest, AStartBeginsTheLoginAndARefusedServerEndsIt) {
  platform::ChildProcess child;
  platform::MessagePipe pipe;
  ASSERT_NO_FATAL_FAILURE(Connect(&child, &pipe));
  SendStart(pipe, "user@example.com", "pw");
  uint8_t buf[4096];
  auto n = pipe.Receive(buf, sizeof buf, 20000);
  ASSERT_TRUE(n);
  // Each status record arrives as one message of exactly kSize bytes, so a partial or merged
  // record fails here.
  ASSERT_EQ(*n, PipeStatusRecord::kSize);
  auto status = PipeStatusRecord::Decode(wire::Bytes(buf, *n));
  EXPECT_EQ(status->status, 0);
  EXPECT_EQ(status->value, 0);
  EXPECT_EQ(status->text, "");
  n = pipe.Receive(buf, sizeof buf, 20000);
  ASSERT_TRUE(n);
  ASSERT_EQ(*n, PipeStatusRecord::kSize);
  status = PipeStatusRecord::Decode(wire::Bytes(buf, *n));
  EXPECT_EQ(status->status, -1);
  EXPECT_EQ(status->value, 14);
  EXPECT_EQ(child.Wait(20000), 0);
}

TEST_F(NetbridgeProgramTest, SigtermEndsItWithTwo) {
  platform::ChildProcess child;
  platform::MessagePipe pipe;
  ASSERT_NO_FATAL_FAILURE(Connect(&child, &pipe));
  // A Wait that gives nothing after 200 means netbridge is still running with the pipe open.
  EXPECT_FALSE(child.Wait(200));
  EXPECT_EQ(child.Terminate(), 2);
}

// Expected outcomes: no logging.ini, or level 5, gives no file. Levels 0 and 2 give a file, and
// the "[Log]"/"Level" case shows the section and key match regardless of case.
TEST_F(NetbridgeProgramTest, TheLogFileFollowsLoggingIniAndIsEmptiedAtEveryStart) {
  const std::string password = "Pa55-word-never-logged";
  struct Case {
    const char* name;
    const char* ini;  // nullptr: no logging.ini
    bool file;
  } cases[] = {
      {"no logging.ini", nullptr, false},
      {"level 5", "[log]\nlevel=5\n", false},
      {"level 0", "[log]\nlevel=0\nlogcontext=0\nloghreads=1\nlogtimestamps=1\n", true},
      {"level 2", "[Log]\nLevel=2\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove("logging.ini");
    if (c.ini) std::ofstream("logging.ini") << c.ini;
    std::filesystem::remove(LogPath());
    // Old contents are written only where a file is expected. The file cases then show truncation,
    // and the other cases show that netbridge did not create the file.
    if (c.file) std::ofstream(LogPath()) << "old contents\n";
    platform::ChildProcess child;
    platform::MessagePipe pipe;
    ASSERT_NO_FATAL_FAILURE(Connect(&child, &pipe));
    SendStart(pipe, "user@example.com", password);
    uint8_t buf[4096];
    // One record is enough to know the START was taken and logged. Closing the pipe then lets
    // netbridge end.
    ASSERT_TRUE(pipe.Receive(buf, sizeof buf, 20000));
    pipe.Close();
    // Terminate follows Wait so that the child has ended either way before the log is read.
    child.Wait(20000);
    child.Terminate();
    EXPECT_EQ(std::filesystem::exists(LogPath()), c.file);
    if (c.file) {
      const std::string log = cv::test::ReadFileText(LogPath());
      EXPECT_EQ(log.find("old contents"), std::string::npos);
      EXPECT_NE(log.find("START taken"), std::string::npos) << log;
      // The password sent in START must never reach the log, at any level.
      EXPECT_EQ(log.find(password), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace cv::netbridge
