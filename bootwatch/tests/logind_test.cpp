// bootwatch's sessions through sd-login, with logind's runtime directory
// faked in a private mount namespace (the system's own is never touched).
#include <gtest/gtest.h>

#include "bootwatch/tests/service_fixture.h"
#include "platform/clock.h"

namespace cv::bootwatch::test {
namespace {

std::vector<std::string> Options(const std::vector<StubRecord>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.option() + " " + std::to_string(r.uid));
  return out;
}

TEST(Logind, SessionsSeatsAndTheirChangesComeThroughSdLogin) {
  if (!ServiceFixture::CanUnshareMounts()) GTEST_SKIP() << "no private mount namespace here";
  ServiceFixture f;
  f.WriteSession({.id = "c1"});
  f.WriteSession({.id = "s9", .uid = kDaemon, .seat = "", .type = "tty", .display = ""});
  f.SetActive("c1");
  f.StartService(/*through_logind=*/true);
  ASSERT_TRUE(f.WaitNotify("READY=1")) << f.ServiceLog();

  auto records = f.WaitRecords(1);
  ASSERT_EQ(records.size(), 1u) << f.ServiceLog();
  EXPECT_EQ(records[0].args, (std::vector<std::string>{"deskhost", "-s"}));
  EXPECT_EQ(records[0].uid, kNobody);
  EXPECT_EQ(records[0].env["XDG_SESSION_ID"], "c1");
  EXPECT_EQ(records[0].env["DISPLAY"], ":77");
  EXPECT_EQ(records[0].env["USER"], "nobody");
  EXPECT_EQ(records[0].env["HOME"], "/nonexistent");

  // The sender check asks logind who sits at seat0.
  EXPECT_EQ(f.SendControlAs(kNobody, kNogroup, 128), 0);
  EXPECT_EQ(f.SendControlAs(kDaemon, kDaemon, 128), 2) << "a session without a seat";
  ASSERT_EQ(f.WaitRecords(2).size(), 2u);

  // Another user logs on at seat0 (a hidden start for the console user, whose
  // server has ended), then the console switches there, then that session
  // logs off.
  f.WriteSession({.id = "c2", .uid = kDaemon});
  ASSERT_EQ(f.WaitRecords(3).size(), 3u) << f.ServiceLog();
  f.SetActive("c2", kDaemon);
  ASSERT_EQ(f.WaitRecords(5).size(), 5u) << f.ServiceLog();
  f.RemoveSession("c2");
  f.SetActive("");
  records = f.WaitRecords(6);
  EXPECT_EQ(Options(records), (std::vector<std::string>{"-s 65534", "-s 65534", "-h 65534", "-x 1", "-h 1", "-x 1"}))
      << f.ServiceLog();
  EXPECT_EQ(f.StopService(), 0);
}

}  // namespace
}  // namespace cv::bootwatch::test
