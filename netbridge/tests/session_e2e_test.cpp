// Two clients of our own, two resources of one account on a real prosody,
// open a session over real libnice transports: initiate, accept, in
// progress once every channel is writable, 4 MiB through a pseudo-TCP
// channel intact and in order, and a terminate that ends the session on
// both sides; a third resource that speaks for the session is refused.
// Once per candidate dialect.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gloox/client.h>
#include <gloox/error.h>
#include <gloox/iq.h>
#include <gloox/iqhandler.h>

#include "netbridge/base/stream.h"
#include "netbridge/base/thread.h"
#include "netbridge/p2p/invoke.h"
#include "netbridge/p2p/port_allocator.h"
#include "netbridge/p2p/pseudo_tcp_channel.h"
#include "netbridge/p2p/session_manager.h"
#include "netbridge/p2p/session_manager_task.h"
#include "netbridge/tests/p2p_test_support.h"
#include "netbridge/tests/session_fakes.h"
#include "netbridge/xmpp/tasks.h"
#include "netbridge/xmpp/xmpp_pump.h"
#include "netbridge/xmpp/xmpp_socket.h"
#include "tests/support/prosody_suite.h"

namespace cricket {
namespace {

using p2ptest::WaitUntil;

constexpr const char* kNs = "http://www.google.com/session/dc";
constexpr size_t kBytes = 4u << 20;

// The byte at `i` of the test stream: position-dependent, so a lost,
// doubled or swapped piece shows.
uint8_t StreamByte(size_t i) { return static_cast<uint8_t>((i * 2654435761u) >> 13); }

// One end of a pseudo-TCP stream, driven by its events on the stream thread:
// writes kBytes when `writer`, else reads and checks them.
class StreamEnd : public sigslot::has_slots {
 public:
  StreamEnd(talk_base::StreamInterface* stream, bool writer) : stream_(stream), writer_(writer) {
    stream_->SignalEvent.connect(this, &StreamEnd::OnEvent);
  }
  void OnEvent(talk_base::StreamInterface*, int events, int) {
    if (events & talk_base::SE_CLOSE) closed_ = true;
    if (writer_ && (events & (talk_base::SE_OPEN | talk_base::SE_WRITE))) Write();
    if (!writer_ && (events & (talk_base::SE_OPEN | talk_base::SE_READ))) Read();
  }
  size_t done() const { return done_; }
  bool intact() const { return intact_; }
  size_t first_bad() const { return first_bad_; }
  // Stream thread.
  void Close() {
    stream_->SignalEvent.disconnect(this);
    stream_->Close();
  }

 private:
  void Write() {
    uint8_t chunk[16384];
    while (done_ < kBytes) {
      const size_t n = std::min(sizeof chunk, kBytes - done_);
      for (size_t i = 0; i < n; ++i) chunk[i] = StreamByte(done_ + i);
      size_t written = 0;
      if (stream_->Write(chunk, n, &written, nullptr) != talk_base::SR_SUCCESS) return;
      done_ += written;
    }
  }
  void Read() {
    uint8_t chunk[16384];
    for (;;) {
      size_t read = 0;
      if (stream_->Read(chunk, sizeof chunk, &read, nullptr) != talk_base::SR_SUCCESS) return;
      for (size_t i = 0; i < read; ++i) {
        if (chunk[i] != StreamByte(done_ + i) && intact_) {
          intact_ = false;
          first_bad_ = done_ + i;
        }
      }
      done_ += read;
    }
  }

  talk_base::StreamInterface* stream_;
  bool writer_;
  std::atomic<size_t> done_{0};
  std::atomic<bool> intact_{true};
  std::atomic<size_t> first_bad_{0};
  std::atomic<bool> closed_{false};
};

// One of our clients: an XMPP login with a session manager behind it, all
// on the signalling thread. It answers every initiate with the offer's
// namespace, opening a "control" pseudo-TCP channel and a plain "rvideo"
// channel first.
class Client : public test::FakeClient, public gloox::IqHandler, public sigslot::has_slots {
 public:
  Client(talk_base::Thread* worker, talk_base::Thread* stream_thread, PortAllocator* allocator)
      : worker_(worker), stream_thread_(stream_thread), allocator_(allocator) {}
  // Signalling thread.
  void Login(const buzz::XmppClientSettings& settings) {
    pump_.SignalStateChange.connect(this, &Client::OnXmppState);
    pump_.DoLogin(settings, new buzz::XmppSocket(settings.server_host, settings.server_port), nullptr);
  }
  // Signalling thread, before the pump goes.
  void Shutdown() {
    task_.reset();
    manager_.reset();
    pump_.Logout();
  }

  bool logged_in() const { return logged_in_; }
  std::string jid() { return pump_.client()->jid().full(); }
  SessionManager* manager() { return manager_.get(); }
  Session* session() const { return session_; }
  std::vector<int> states() {
    std::lock_guard<std::mutex> lock(lock_);
    return states_;
  }
  int last_state() {
    std::lock_guard<std::mutex> lock(lock_);
    return states_.empty() ? -1 : states_.back();
  }
  int destroyed_count() const { return destroyed_; }
  StreamEnd* stream_end() const { return stream_end_.get(); }

  // Signalling thread: a session of our own to `to`, with its channels.
  void Offer(const std::string& to, SessionDialect dialect) {
    session_ = manager_->CreateSession(jid(), kNs);
    session_->SignalState.connect(this, &Client::OnSessionState);
    OpenChannels(true);
    auto offer = std::make_unique<SessionDescription>();
    offer->AddContent("control", kNs, std::make_unique<ContentDescription>());
    session_->Initiate(to, std::move(offer), dialect);
  }
  // Signalling thread: a session message made up by this client, for a
  // session it has no part in. The answer's error lands in forged_answer().
  void SendForged(const std::string& to, const std::string& type, const std::string& sid,
                  const std::string& initiator) {
    gloox::Client* client = pump_.client();
    gloox::IQ iq(gloox::IQ::Set, gloox::JID(to), client->getID());
    std::unique_ptr<buzz::XmlElement> session(SessionElement(MakeSessionIq(to, type, sid, initiator).get())->clone());
    iq.addExtension(new buzz::FixedElement(kExtSessionOut, session.release()));
    client->send(iq, this, 0);
  }
  int forged_answer() const { return forged_answer_; }
  bool handleIq(const gloox::IQ&) override { return false; }
  void handleIqID(const gloox::IQ& iq, int) override {
    forged_answer_ = iq.subtype() == gloox::IQ::Error && iq.error() ? iq.error()->error() : 0;
  }

  // Stream thread.
  void CloseStream() {
    if (stream_end_) stream_end_->Close();
  }

  // SessionClient; the descriptions are the fake client's.
  void OnSessionCreate(Session* session, bool received_initiate) override {
    if (!received_initiate) return;
    session_ = session;
    session->SignalState.connect(this, &Client::OnSessionState);
  }
  void OnSessionDestroy(Session* session) override {
    if (session == session_) session_ = nullptr;
    ++destroyed_;
  }

 private:
  void OnXmppState(int state) {
    if (state != buzz::STATE_OPEN) return;
    manager_ = std::make_unique<SessionManager>(allocator_, worker_);
    manager_->AddClient(kNs, this);
    task_ = std::make_unique<SessionManagerTask>(pump_.client(), manager_.get());
    task_->Start();
    logged_in_ = true;
  }
  void OnSessionState(Session* session, Session::State state) {
    {
      std::lock_guard<std::mutex> lock(lock_);
      states_.push_back(state);
    }
    if (state == Session::STATE_RECEIVEDINITIATE) {
      OpenChannels(false);
      auto answer = std::make_unique<SessionDescription>();
      answer->AddContent("control", session->content_type(), std::make_unique<ContentDescription>());
      session->Accept(std::move(answer));
    }
  }
  // The offering side writes, the answering side reads.
  void OpenChannels(bool writer) {
    auto* tcp = new PseudoTcpChannel(stream_thread_, session_->transport());
    if (!tcp->Connect("control")) {
      delete tcp;
      return;
    }
    stream_end_ = std::make_unique<StreamEnd>(tcp->GetStream(), writer);
    session_->CreateChannel("rvideo");
  }

  talk_base::Thread* worker_;
  talk_base::Thread* stream_thread_;
  PortAllocator* allocator_;
  buzz::XmppPump pump_;
  std::unique_ptr<SessionManager> manager_;
  std::unique_ptr<SessionManagerTask> task_;
  std::atomic<bool> logged_in_{false};
  Session* session_ = nullptr;
  std::mutex lock_;
  std::vector<int> states_;
  std::atomic<int> destroyed_{0};
  std::unique_ptr<StreamEnd> stream_end_;
  std::atomic<int> forged_answer_{-1};  // -1: none yet; 0: no error
};

class SessionEndToEndTest : public cv::test::ProsodySuite<::testing::TestWithParam<SessionDialect>> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ProsodySuite::SetUp());
    signaling_.Start();
    worker_.Start();
    stream_.Start();
    OnSignaling([&] {
      viewer_ = std::make_unique<Client>(&worker_, &stream_, &allocator_);
      host_ = std::make_unique<Client>(&worker_, &stream_, &allocator_);
      other_ = std::make_unique<Client>(&worker_, &stream_, &allocator_);
      viewer_->Login(ClientSettings<buzz::XmppClientSettings>("viewer"));
      host_->Login(ClientSettings<buzz::XmppClientSettings>("cvr"));
      other_->Login(ClientSettings<buzz::XmppClientSettings>("other"));
    });
    ASSERT_TRUE(WaitUntil([&] { return viewer_->logged_in() && host_->logged_in() && other_->logged_in(); }, 20000));
  }
  void TearDown() override {
    OnStream([&] {
      if (viewer_) viewer_->CloseStream();
      if (host_) host_->CloseStream();
    });
    OnSignaling([&] {
      for (Client* c : {viewer_.get(), host_.get(), other_.get()}) {
        if (c) c->Shutdown();
      }
    });
    // The pseudo-TCP channels go away on their own once closed and their
    // transport channel is gone.
    EXPECT_TRUE(WaitUntil([] { return PseudoTcpChannel::instances() == 0; }, 10000));
    OnSignaling([&] {
      viewer_.reset();
      host_.reset();
      other_.reset();
    });
    stream_.Stop();
    worker_.Stop();
    signaling_.Stop();
  }
  void OnSignaling(const std::function<void()>& f) { InvokeOn(&signaling_, f); }
  void OnStream(const std::function<void()>& f) { InvokeOn(&stream_, f); }

  talk_base::Thread signaling_;
  talk_base::Thread worker_;
  talk_base::Thread stream_;
  PortAllocator allocator_{{"127.0.0.1"}};
  std::unique_ptr<Client> viewer_;
  std::unique_ptr<Client> host_;
  std::unique_ptr<Client> other_;
};

TEST_P(SessionEndToEndTest, InitiateAcceptInProgressFourMebibytesTerminate) {
  std::string host_jid;
  OnSignaling([&] {
    host_jid = host_->jid();
    viewer_->Offer(host_jid, GetParam());
  });
  ASSERT_EQ(host_jid, "netbridge@localhost/cvr");

  // In progress on both sides once both channels are writable.
  ASSERT_TRUE(WaitUntil(
      [&] {
        return viewer_->last_state() == Session::STATE_INPROGRESS && host_->last_state() == Session::STATE_INPROGRESS;
      },
      15000));
  EXPECT_EQ(viewer_->states(),
            (std::vector<int>{Session::STATE_SENTINITIATE, Session::STATE_RECEIVEDACCEPT, Session::STATE_INPROGRESS}));
  EXPECT_EQ(host_->states(),
            (std::vector<int>{Session::STATE_RECEIVEDINITIATE, Session::STATE_SENTACCEPT, Session::STATE_INPROGRESS}));
  OnSignaling([&] {
    ASSERT_TRUE(host_->session());
    EXPECT_EQ(host_->session()->remote_name(), "netbridge@localhost/viewer");
    EXPECT_EQ(host_->session()->dialect(), GetParam());
    EXPECT_TRUE(host_->session()->GetChannel("control")->writable());
    EXPECT_TRUE(host_->session()->GetChannel("rvideo")->writable());
  });

  // Another resource of the account that learnt the id speaks for nothing:
  // the server's stamp of the sender is what counts.
  std::string sid;
  OnSignaling([&] {
    sid = host_->session()->id();
    other_->SendForged(host_jid, "terminate", sid, "netbridge@localhost/viewer");
  });
  ASSERT_TRUE(WaitUntil([&] { return other_->forged_answer() != -1; }, 10000));
  EXPECT_EQ(other_->forged_answer(), gloox::StanzaErrorItemNotFound);
  EXPECT_EQ(host_->last_state(), Session::STATE_INPROGRESS);

  // 4 MiB from the viewer to the host through the "control" channel.
  ASSERT_TRUE(viewer_->stream_end() && host_->stream_end());
  ASSERT_TRUE(WaitUntil([&] { return host_->stream_end()->done() >= kBytes; }, 60000))
      << host_->stream_end()->done() << " bytes arrived";
  EXPECT_EQ(host_->stream_end()->done(), kBytes);
  EXPECT_TRUE(host_->stream_end()->intact()) << "first wrong byte at " << host_->stream_end()->first_bad();

  // The viewer hangs up: the session ends on both sides.
  OnSignaling([&] { ASSERT_TRUE(viewer_->session()->Terminate()); });
  ASSERT_TRUE(WaitUntil([&] { return viewer_->destroyed_count() == 1 && host_->destroyed_count() == 1; }, 10000));
  const std::vector<int> host_states = host_->states();
  EXPECT_EQ(host_states.back(), Session::STATE_DEINIT);
  EXPECT_NE(std::find(host_states.begin(), host_states.end(), Session::STATE_RECEIVEDTERMINATE), host_states.end());
  OnSignaling([&] {
    EXPECT_EQ(viewer_->manager()->session_count(), 0u);
    EXPECT_EQ(host_->manager()->session_count(), 0u);
  });
}

INSTANTIATE_TEST_SUITE_P(BothDialects, SessionEndToEndTest,
                         ::testing::Values(SessionDialect::kCandidates, SessionDialect::kTransportInfo),
                         [](const auto& info) { return test::DialectName(info.param); });

}  // namespace
}  // namespace cricket
