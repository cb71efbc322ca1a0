// deskhost with a stand-in netbridge: the account read from the hive through
// the account cipher reaches START, statuses reach the user interface's
// callback, STOP goes out when the server stops, and an empty account is
// reported without a launch.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/wire_netbridge.h"
#include "deskhost/server/account_cipher.h"
#include "deskhost/tests/fixture/deskhost_process.h"
#include "tests/support/test_env.h"

namespace cv::test {
namespace {

constexpr const char* kPassword = "secret";
constexpr const char* kAccountPassword = "Acc0unt-Pa55";

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string s;
  char b[3];
  for (uint8_t c : bytes) {
    std::snprintf(b, sizeof b, "%02x", c);
    s += b;
  }
  return s;
}

class DeskhostNetbridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = ReservePortBlock(4);
    programs_.AddCopy(std::filesystem::path(BinPath("deskhost")).parent_path().parent_path().string() +
                          "/tests/netbridge_standin",
                      "netbridge");
    programs_.AddRecorder("natmap");
    env_.Set("CV_FAKE_NETBRIDGE_SCRIPT", env_.Path("netbridge.script"));
    env_.Set("CV_FAKE_NETBRIDGE_OUT", out_path());
  }
  std::string out_path() const { return env_.Path("netbridge.out"); }
  void Start(const std::vector<std::string>& account_lines, const std::string& script) {
    std::ofstream(env_.Path("netbridge.script")) << script;
    std::vector<std::string> values = {"\"Port\" dword " + std::to_string(port_), PasswordLine(kPassword),
                                       "\"FirstTimeMonitor\" dword 0"};
    values.insert(values.end(), account_lines.begin(), account_lines.end());
    WriteUserHive(env_, values);
    deskhost_ = std::make_unique<DeskhostProcess>(std::vector<std::string>{"-s"}, programs_.path());
    ASSERT_TRUE(deskhost_->WaitServing(port_)) << ReadText(DeskhostLogPath(env_));
  }
  static std::vector<std::string> Account(const std::string& email, const std::string& password) {
    auto stored = deskhost::EncryptAccountPassword(email, password);
    return {"\"ProxyMail\" sz \"" + email + "\"", "\"ProxyPW\" binary " + Hex(*stored)};
  }

  TempEnv env_;
  ProgramDir programs_;
  uint16_t port_ = 0;
  std::unique_ptr<DeskhostProcess> deskhost_;
};

TEST_F(DeskhostNetbridgeTest, TheStoredAccountReachesStartAndStopFollowsTheServersEnd) {
  ASSERT_NO_FATAL_FAILURE(Start(Account("user@example.com", kAccountPassword),
                                "connect\nread\nstatus 0 0\nstatus 1 0\nstatus 2 0\nwait-stop\nexit 0\n"));
  ASSERT_TRUE(WaitForText(DeskhostLogPath(env_), "netbridge logged in", 10000)) << ReadText(DeskhostLogPath(env_));
  const std::string out = ReadText(out_path());
  const size_t at = out.find("record 328 ");
  ASSERT_NE(at, std::string::npos) << out;
  const std::string hex = out.substr(at + 11, 656);
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < hex.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  auto start = PipeStartRecord::Decode(bytes);
  ASSERT_TRUE(start);
  EXPECT_EQ(start->account, "user@example.com");
  EXPECT_EQ(start->password, kAccountPassword);
  EXPECT_EQ(start->endpoints[0].port, port_);
  EXPECT_EQ(start->endpoints[1].port, port_ + 1);
  EXPECT_EQ(start->endpoints[2].port, port_ + 1);
  EXPECT_EQ(start->endpoints[3].port, port_ + 2);

  // The server's end sends STOP; the stand-in ends on it.
  EXPECT_EQ(deskhost_->Exit(), 0);
  EXPECT_TRUE(WaitForText(out_path(), "record 8 0000000001000000", 5000)) << ReadText(out_path());
  EXPECT_TRUE(WaitForText(out_path(), "exit 0", 5000));
  // The account password is in no log.
  EXPECT_EQ(ReadText(DeskhostLogPath(env_)).find(kAccountPassword), std::string::npos);
}

TEST_F(DeskhostNetbridgeTest, AFailureIsReportedAndNetbridgeIsEnded) {
  ASSERT_NO_FATAL_FAILURE(Start(Account("user@example.com", kAccountPassword),
                                "connect\nread\nstatus -1 5 TLS could not be negotiated\nwait-stop\nsleep 60000\n"));
  ASSERT_TRUE(WaitForText(DeskhostLogPath(env_), "netbridge failed: 5 \"TLS could not be negotiated\"", 10000))
      << ReadText(DeskhostLogPath(env_));
  // STOP was written; the stand-in does not end by itself, so it is ended.
  EXPECT_TRUE(WaitForText(out_path(), "record 8 0000000001000000", 5000)) << ReadText(out_path());
  EXPECT_TRUE(WaitForText(out_path(), "terminated", 5000)) << ReadText(out_path());
}

TEST_F(DeskhostNetbridgeTest, WithoutAStoredAccountNothingStartsAndFifteenIsReported) {
  ASSERT_NO_FATAL_FAILURE(Start({}, "connect\nread\nexit 0\n"));
  EXPECT_TRUE(WaitForText(DeskhostLogPath(env_), "netbridge failed: 15 \"Google Account is null\"", 10000))
      << ReadText(DeskhostLogPath(env_));
  EXPECT_EQ(ReadText(out_path()), "");
}

}  // namespace
}  // namespace cv::test
