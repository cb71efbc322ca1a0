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
#include "tests/support/deskhost/deskhost_fixture.h"
#include "tests/support/hex_text.h"
#include "tests/support/test_env.h"

namespace cv::test {
namespace {

constexpr const char* kAccountPassword = "Acc0unt-Pa55";

class DeskhostNetbridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.programs().AddCopy(TestToolPath("netbridge_standin"), "netbridge");
    host_.programs().AddRecorder("natmap");
    env().Set("CV_FAKE_NETBRIDGE_SCRIPT", env().Path("netbridge.script"));
    env().Set("CV_FAKE_NETBRIDGE_OUT", out_path());
  }
  TempEnv& env() { return host_.env(); }
  std::string out_path() { return env().Path("netbridge.out"); }
  std::string Log() const { return host_.Log(); }
  void Start(const std::vector<std::string>& account_lines, const std::string& script) {
    std::ofstream(env().Path("netbridge.script")) << script;
    // Account lines are appended to any hive lines already in the options; an empty vector leaves
    // the hive without an account.
    host_.options().hive_lines.insert(host_.options().hive_lines.end(), account_lines.begin(), account_lines.end());
    ASSERT_TRUE(host_.Start());
  }
  // Builds the two hive values: the email as a string and the cipher's output as hex, so the host
  // must decrypt it back to the plain password.
  static std::vector<std::string> Account(const std::string& email, const std::string& password) {
    auto stored = deskhost::EncryptAccountPassword(email, password);
    return {"\"ProxyMail\" sz \"" + email + "\"", "\"ProxyPW\" binary " + HexText(*stored)};
  }

  DeskhostFixture host_;
};

TEST_F(DeskhostNetbridgeTest, TheStoredAccountReachesStartAndStopFollowsTheServersEnd) {
  ASSERT_NO_FATAL_FAILURE(Start(Account("user@example.com", kAccountPassword),
                                "connect\nread\nstatus 0 0\nstatus 1 0\nstatus 2 0\nwait-stop\nexit 0\n"));
  ASSERT_TRUE(WaitForText(host_.log_path(), "netbridge logged in", 10000)) << Log();
  const std::string out = ReadFileText(out_path());
  const size_t at = out.find("record 328 ");
  ASSERT_NE(at, std::string::npos) << out;
  // Skips the 11 characters of "record 328 " and takes 656 hex digits, two for each of the
  // record's 328 bytes.
  const std::string hex = out.substr(at + 11, 656);
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < hex.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  auto start = PipeStartRecord::Decode(bytes);
  ASSERT_TRUE(start);
  EXPECT_EQ(start->account, "user@example.com");
  EXPECT_EQ(start->password, kAccountPassword);
  // The second and third endpoints are expected to share port+1, and the fourth to use port+2.
  EXPECT_EQ(start->endpoints[0].port, host_.port());
  EXPECT_EQ(start->endpoints[1].port, host_.port() + 1);
  EXPECT_EQ(start->endpoints[2].port, host_.port() + 1);
  EXPECT_EQ(start->endpoints[3].port, host_.port() + 2);

  // The server's end sends STOP; the stand-in ends on it.
  EXPECT_EQ(host_.Stop(), 0);
  EXPECT_TRUE(WaitForText(out_path(), "record 8 0000000001000000", 5000)) << ReadFileText(out_path());
  EXPECT_TRUE(WaitForText(out_path(), "exit 0", 5000));
  // The account password is in no log.
  EXPECT_EQ(Log().find(kAccountPassword), std::string::npos);
}

TEST_F(DeskhostNetbridgeTest, AFailureIsReportedAndNetbridgeIsEnded) {
  // The script reports status -1 with code 5 and then sleeps, so the host must end the process
  // itself.
  ASSERT_NO_FATAL_FAILURE(Start(Account("user@example.com", kAccountPassword),
                                "connect\nread\nstatus -1 5 TLS could not be negotiated\nwait-stop\nsleep 60000\n"));
  ASSERT_TRUE(WaitForText(host_.log_path(), "netbridge failed: 5 \"TLS could not be negotiated\"", 10000)) << Log();
  // STOP was written; the stand-in does not end by itself, so it is ended.
  EXPECT_TRUE(WaitForText(out_path(), "record 8 0000000001000000", 5000)) << ReadFileText(out_path());
  EXPECT_TRUE(WaitForText(out_path(), "terminated", 5000)) << ReadFileText(out_path());
}

TEST_F(DeskhostNetbridgeTest, WithoutAStoredAccountNothingStartsAndFifteenIsReported) {
  // With no account lines, the host must report code 15 and launch nothing.
  ASSERT_NO_FATAL_FAILURE(Start({}, "connect\nread\nexit 0\n"));
  EXPECT_TRUE(WaitForText(host_.log_path(), "netbridge failed: 15 \"Google Account is null\"", 10000)) << Log();
  EXPECT_EQ(ReadFileText(out_path()), "");
}

}  // namespace
}  // namespace cv::test
