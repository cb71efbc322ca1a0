// netbridge's XMPP login against a real prosody on loopback: this test is
// deskhost's side of the pipe, and a second resource of the same account
// watches what netbridge announces.
#include <gloox/client.h>
#include <gloox/connectionlistener.h>
#include <gloox/loghandler.h>
#include <gloox/tlsbase.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/wire_netbridge.h"
#include "netbridge/bridge/netbridge_settings.h"
#include "netbridge/bridge/pipe_client.h"
#include "netbridge/tests/netbridge_hive.h"
#include "platform/child_process.h"
#include "platform/message_pipe.h"
#include "tests/support/prosody_suite.h"
#include "tests/support/test_env.h"
#include "tests/support/test_ports.h"
#include "tests/support/wait_until.h"

namespace cv::netbridge {
namespace {

// The account both sides log in to: netbridge through START, and Watcher as the resource viewer.
constexpr const char* kAccount = "netbridge@localhost";
constexpr const char* kPassword = cv::test::kXmppPassword;
// Sent in START as the host name; netbridge's first presence must carry it as the caps value
// ver='TEST-PC'.
constexpr const char* kHostName = "TEST-PC";

// A second resource of the account that records every stanza it receives.
class Watcher : public gloox::ConnectionListener, public gloox::LogHandler {
 public:
  // Connects on its own thread as soon as it is built; connected_ turns true in onConnect, and
  // every incoming XML log line lands in seen_, both from inside that thread's recv loop.
  Watcher(uint16_t port, const std::string& ca) {
    client_ = std::make_unique<gloox::Client>(gloox::JID("netbridge@localhost/viewer"), kPassword);
    client_->setServer("localhost");
    client_->setPort(port);
    client_->registerConnectionListener(this);
    client_->logInstance().registerLogHandler(gloox::LogLevelDebug, gloox::LogAreaXmlIncoming, this);
    client_->disableRoster();
    ca_ = ca;
    // A short recv timeout lets the loop see stop_ between reads; the loop ends on stop_ or on the
    // first recv error, and a failed connect ends the thread at once.
    thread_ = std::thread([this] {
      // "localhost" resolves to the test's loopback server.
      if (!client_->connect(false)) return;
      // The CA is set after connect(false), on the TLS object that connect made, as
      // XmppPump::DoLogin does.
      if (client_->encryptionImpl()) client_->encryptionImpl()->setCACerts({ca_});
      while (!stop_ && client_->recv(100) == gloox::ConnNoError) {
      }
    });
  }
  // The thread is stopped and joined before disconnect, so the client is not used from two threads
  // at once.
  ~Watcher() override {
    stop_ = true;
    thread_.join();
    client_->disconnect();
  }
  bool WaitConnected(int ms) {
    return cv::test::WaitUntil([this] { return connected_.load(); }, ms, 20);
  }
  // Waits until a received stanza contains every text of `parts`.
  std::optional<std::string> WaitStanza(const std::vector<std::string>& parts, int ms) {
    std::optional<std::string> found;
    cv::test::WaitUntil(
        [&] {
          std::lock_guard<std::mutex> lock(lock_);
          for (const auto& s : seen_) {
            bool all = true;
            for (const auto& p : parts) all = all && s.find(p) != std::string::npos;
            if (all) {
              found = s;
              return true;
            }
          }
          return false;
        },
        ms, 20);
    return found;
  }
  void onConnect() override { connected_ = true; }
  void onDisconnect(gloox::ConnectionError) override {}
  bool onTLSConnect(const gloox::CertInfo&) override { return true; }
  // Runs on the watcher thread; lock_ guards seen_ against WaitStanza on the test thread.
  void handleLog(gloox::LogLevel, gloox::LogArea, const std::string& message) override {
    std::lock_guard<std::mutex> lock(lock_);
    seen_.push_back(message);
  }

 private:
  std::unique_ptr<gloox::Client> client_;
  std::string ca_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> connected_{false};
  std::mutex lock_;
  std::vector<std::string> seen_;
};

class XmppLoginTest : public cv::test::ProsodySuite<> {
 protected:
  // Moves into the state home, where logging.ini is written and netbridge.log is later read;
  // old_cwd_ lets TearDown move back.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ProsodySuite::SetUp());
    std::filesystem::create_directories(env_.state_home());
    char cwd[4096];
    ASSERT_TRUE(::getcwd(cwd, sizeof cwd));
    old_cwd_ = cwd;
    ASSERT_EQ(::chdir(env_.state_home().c_str()), 0);
    // Everything netbridge logs, down to the XMPP traffic.
    std::ofstream("logging.ini") << "[log]\nlevel=0\n";
  }
  // Ends a netbridge that is still known by its pid, then restores the working directory that
  // SetUp changed.
  void TearDown() override {
    if (child_.pid() > 0) child_.Terminate();
    ASSERT_EQ(::chdir(old_cwd_.c_str()), 0);
  }

  // Writes the hive netbridge reads: a 0700 directory and a 0600 file, truncated each time,
  // holding NetbridgeHiveSection for the given port and CA file; the tests vary these two to bring
  // about each failure.
  void WriteSettings(int port, const std::string& ca_file) {
    const std::string dir = env_.config_home() + "/corvantel-vuruze";
    std::filesystem::create_directories(dir);
    ::chmod(dir.c_str(), 0700);
    std::ofstream out(dir + "/user.hive", std::ios::trunc);
    out << "# corvantel-vuruze hive 1\n" << cv::test::NetbridgeHiveSection(port, ca_file);
    out.close();
    ::chmod((dir + "/user.hive").c_str(), 0600);
  }

  // Serves the pipe, starts netbridge and sends START.
  void Launch(const std::string& account, const std::string& password) {
    // server_ is reset first, dropping any earlier listener, and listening on the fixed pipe name
    // comes before the spawn so that the child finds the pipe.
    server_ = platform::MessagePipeServer();
    auto listening = platform::MessagePipeServer::Listen(kNetbridgePipeName);
    ASSERT_TRUE(listening);
    server_ = std::move(*listening);
    auto child = platform::ChildProcess::Spawn(
        "netbridge", {}, std::filesystem::path(cv::test::BinPath("netbridge")).parent_path().string());
    ASSERT_TRUE(child);
    child_ = std::move(*child);
    // Waits up to 10 s for netbridge to connect; START goes out only on the accepted pipe.
    auto accepted = server_.Accept(10000);
    ASSERT_TRUE(accepted);
    pipe_ = std::move(*accepted);
    PipeStartRecord r;
    r.account = account;
    r.password = password;
    r.host_name = kHostName;
    r.endpoints = PipeStartRecord::EndpointsFor(6783);
    const auto b = r.Encode();
    ASSERT_TRUE(pipe_.Send(b.data(), b.size()).ok());
  }
  // The next STATUS, or nullopt when none comes in time (or the pipe ends).
  std::optional<PipeStatusRecord> NextStatus(int ms = 30000) {
    uint8_t buf[4096];
    auto n = pipe_.Receive(buf, sizeof buf, ms);
    // A failed receive and a zero-byte read both end the sequence; a record of any size other than
    // kSize fails the test but is still decoded.
    if (!n || *n == 0) return std::nullopt;
    EXPECT_EQ(*n, PipeStatusRecord::kSize);
    return PipeStatusRecord::Decode(wire::Bytes(buf, *n));
  }
  // Reads until a wait of ms passes with nothing or the pipe ends, so once netbridge has exited
  // this returns everything it sent.
  std::vector<PipeStatusRecord> StatusesUntilEnd(int ms = 30000) {
    std::vector<PipeStatusRecord> all;
    while (auto s = NextStatus(ms)) all.push_back(*s);
    return all;
  }
  // A login is three STATUS records with status 0, 1 and 2 in that order, each with value 0 and
  // empty text.
  void ExpectLoggedIn() {
    for (int expected : {0, 1, 2}) {
      auto s = NextStatus();
      ASSERT_TRUE(s) << "no STATUS " << expected;
      EXPECT_EQ(s->status, expected);
      EXPECT_EQ(s->value, 0);
      EXPECT_EQ(s->text, "");
    }
  }
  std::string Log() const { return cv::test::ReadFileText(env_.state_home() + "/netbridge.log"); }

  cv::test::TempEnv env_;
  std::string old_cwd_;
  platform::MessagePipeServer server_;
  platform::MessagePipe pipe_;
  platform::ChildProcess child_;
};

TEST_F(XmppLoginTest, AGoodLoginAnnouncesItselfAndStopLogsOut) {
  WriteSettings(prosody().port(), prosody().ca_file());
  // The watcher joins before netbridge starts so that netbridge's first presence reaches it.
  Watcher watcher(prosody().port(), prosody().ca_file());
  ASSERT_TRUE(watcher.WaitConnected(15000));
  ASSERT_NO_FATAL_FAILURE(Launch(kAccount, kPassword));
  ASSERT_NO_FATAL_FAILURE(ExpectLoggedIn());
  // The first presence: our caps with the host name and no extension.
  auto first = watcher.WaitStanza({"<presence", "from='netbridge@localhost/cvr'", "ver='TEST-PC'", "ext=''",
                                   "node='http://www.google.com/xmpp/client/caps'", "jabber:x:delay"},
                                  10000);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->find("camaya"), std::string::npos) << *first;
  // STOP: logged out, the resource is gone, netbridge ends with 0.
  const auto stop = PipeStopRecord{}.Encode();
  ASSERT_TRUE(pipe_.Send(stop.data(), stop.size()).ok());
  EXPECT_EQ(child_.Wait(20000), 0);
  EXPECT_TRUE(watcher.WaitStanza({"from='netbridge@localhost/cvr'", "type='unavailable'"}, 10000));
  // The jingleinfo query went out; no secret reached the log.
  const std::string log = Log();
  EXPECT_NE(log.find("google:jingleinfo"), std::string::npos);
  EXPECT_EQ(log.find(kPassword), std::string::npos);
  // Each "<auth" in the log must sit on a line reading "not logged", the mark RedactXmppTraffic
  // leaves; ++at moves past the match so the next find goes on after it.
  size_t at = 0;
  while ((at = log.find("<auth", at)) != std::string::npos) {
    // On the last line find returns npos, and substr then takes the rest of the log.
    const std::string line = log.substr(at, log.find('\n', at) - at);
    EXPECT_NE(line.find("not logged"), std::string::npos) << line;
    ++at;
  }
}

// Exactly one STATUS with status -1 may come; its value 4 and its text are those of
// XmppErrorText(4), and netbridge still exits with 0.
TEST_F(XmppLoginTest, AWrongPasswordGivesOneFailureWithValueFour) {
  WriteSettings(prosody().port(), prosody().ca_file());
  ASSERT_NO_FATAL_FAILURE(Launch(kAccount, "wrong-password"));
  const auto all = StatusesUntilEnd();
  int failures = 0;
  for (const auto& s : all) {
    if (s.status != -1) continue;
    ++failures;
    EXPECT_EQ(s.value, 4);
    EXPECT_EQ(s.text, "User is not authorized (Check your username and password)");
  }
  EXPECT_EQ(failures, 1);
  EXPECT_EQ(child_.Wait(20000), 0);
  EXPECT_EQ(Log().find("wrong-password"), std::string::npos);
}

TEST_F(XmppLoginTest, AnUntrustedCertificateGivesValueFive) {
  // The hive names a CA other than the one prosody's certificate needs, so no STATUS 2 may come,
  // and the first failure must carry value 5 with the text of XmppErrorText(5).
  WriteSettings(prosody().port(), prosody().other_ca_file());
  ASSERT_NO_FATAL_FAILURE(Launch(kAccount, kPassword));
  std::optional<PipeStatusRecord> failure;
  for (const auto& s : StatusesUntilEnd()) {
    EXPECT_NE(s.status, 2);
    if (s.status == -1 && !failure) failure = s;
  }
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->value, 5);
  EXPECT_EQ(failure->text, "TLS could not be negotiated");
}

TEST_F(XmppLoginTest, ARefusedPortGivesFourteen) {
  // A port from ReservePort in place of prosody's, for which the first failure must be value 14
  // with its text.
  WriteSettings(cv::test::ReservePort(), prosody().ca_file());
  ASSERT_NO_FATAL_FAILURE(Launch(kAccount, kPassword));
  std::optional<PipeStatusRecord> failure;
  for (const auto& s : StatusesUntilEnd()) {
    if (s.status == -1 && !failure) failure = s;
  }
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->value, 14);
  EXPECT_EQ(failure->text, "The network has been broken down!");
  EXPECT_EQ(child_.Wait(20000), 0);
}

TEST_F(XmppLoginTest, AServerKilledMidSessionGivesFourteenFirst) {
  WriteSettings(prosody().port(), prosody().ca_file());
  ASSERT_NO_FATAL_FAILURE(Launch(kAccount, kPassword));
  ASSERT_NO_FATAL_FAILURE(ExpectLoggedIn());
  // With the server killed mid-session, the very next STATUS must already be the failure, with no
  // other record before it.
  prosody().Kill();
  auto s = NextStatus();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->status, -1);
  EXPECT_EQ(s->value, 14);
  EXPECT_EQ(s->text, "The network has been broken down!");
  EXPECT_EQ(child_.Wait(20000), 0);
}

}  // namespace
}  // namespace cv::netbridge
