// The media session client on the real session layer: who may open
// sessions, how the sessions of one peer form one call, and on which thread
// a session raises its states.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "netbridge/p2p/invoke.h"
#include "netbridge/tests/call_fixture.h"

namespace cricket::calltest {
namespace {

using MediaSessionClientTest = CallFixture;

TEST_F(MediaSessionClientTest, RegistersForTheFourNamespacesAndLeavesOnDestruction) {
  for (const char* ns : {NS_JINGLE_RTP, NS_CONTROL_DESC, NS_RVIDEO_DESC, NS_RVOICE_DESC}) {
    EXPECT_EQ(manager_->GetClient(ns), client_.get()) << ns;
  }
  EXPECT_TRUE(client_->channel_manager()->initialized());
  client_.reset();
  for (const char* ns : {NS_JINGLE_RTP, NS_CONTROL_DESC, NS_RVIDEO_DESC, NS_RVOICE_DESC}) {
    EXPECT_EQ(manager_->GetClient(ns), nullptr) << ns;
  }
}

TEST_F(MediaSessionClientTest, SessionsOfOtherAccountsAreRejectedAndLeaveNoTrace) {
  for (bool in_call : {false, true}) {
    SCOPED_TRACE(in_call ? "during a call" : "idle");
    if (in_call) {
      ASSERT_TRUE(Initiate(kViewer, "c1", ControlDesc()));
    }
    const int created = calls_created_;
    CVR_Call* call = client_->focus_call();
    const std::string peer = client_->peer();
    int n = 0;
    for (const char* stranger : {"other@localhost/viewer", "nb@elsewhere/viewer", "other@localhost/cvr"}) {
      SCOPED_TRACE(stranger);
      const std::string sid = std::string(in_call ? "s" : "i") + std::to_string(++n);
      EXPECT_EQ(Initiate(stranger, sid, ControlDesc()), nullptr);
      EXPECT_EQ(Sent("reject", sid).size(), 1u);
      EXPECT_TRUE(Sent("accept", sid).empty());
      Pump();
      EXPECT_EQ(calls_created_, created);
      EXPECT_EQ(client_->focus_call(), call);
      EXPECT_EQ(client_->peer(), peer);
    }
    // No channel was asked for on a stranger's behalf.
    EXPECT_EQ(engine_->data(CN_CONTROL) ? engine_->data(CN_CONTROL)->connects : 0, in_call ? 1 : 0);
  }
  // The viewer's call is untouched.
  ASSERT_TRUE(client_->focus_call());
  EXPECT_EQ(client_->focus_call()->sessions().size(), 1u);
}

TEST_F(MediaSessionClientTest, SessionsOfOnePeerJoinOneCall) {
  Session* control = Initiate(kViewer, "c1", ControlDesc());
  Session* rvideo = Initiate(kViewer, "v1", RVideoDesc());
  Session* rtp = Initiate(kViewer, "r1", Desc(NS_JINGLE_RTP, " rtp='1' video_rtp='1'"));
  ASSERT_TRUE(control && rvideo && rtp);
  EXPECT_EQ(calls_created_, 1);
  EXPECT_EQ(client_->calls().size(), 1u);
  CVR_Call* call = client_->focus_call();
  EXPECT_EQ(call->sessions(), (std::vector<Session*>{control, rvideo, rtp}));
  EXPECT_NE(call->GetControlChannel(control), call->GetControlChannel(rvideo));
  EXPECT_EQ(client_->peer(), kViewer);
  // Each accept names its own namespace, the RTP one without attributes.
  EXPECT_NE(Sent("accept", "c1").at(0).find(ControlDesc()), std::string::npos);
  EXPECT_NE(Sent("accept", "v1").at(0).find(RVideoDesc()), std::string::npos);
  EXPECT_NE(Sent("accept", "r1").at(0).find(Desc(NS_JINGLE_RTP)), std::string::npos);
}

TEST_F(MediaSessionClientTest, AnotherResourceIsRejectedDuringACallAndTakenAfterIt) {
  constexpr const char* kSecond = "nb@localhost/laptop";
  ASSERT_TRUE(Initiate(kViewer, "c1", ControlDesc()));
  CVR_Call* call = client_->focus_call();

  EXPECT_EQ(Initiate(kSecond, "c2", ControlDesc()), nullptr);
  EXPECT_EQ(Sent("reject", "c2").size(), 1u);
  Pump();
  EXPECT_EQ(client_->focus_call(), call);
  EXPECT_EQ(call->sessions().size(), 1u);
  EXPECT_EQ(client_->peer(), kViewer);

  TerminateFrom(kViewer, "c1");
  Pump();
  EXPECT_EQ(client_->focus_call(), nullptr);
  EXPECT_TRUE(client_->peer().empty());

  Session* next = Initiate(kSecond, "c3", ControlDesc());
  ASSERT_TRUE(next);
  EXPECT_EQ(next->state(), Session::STATE_SENTACCEPT);
  EXPECT_EQ(calls_created_, 2);
  EXPECT_EQ(client_->peer(), kSecond);
  EXPECT_TRUE(client_->focus_call()->HasSession(next));
}

// Session ids are unique per initiator only: another JID may send an
// initiate with the id of a session of the call.
TEST_F(MediaSessionClientTest, AnInitiateReusingALiveSessionIdLeavesTheCallToItsOwnSession) {
  for (const char* other : {"eve@localhost/viewer", "nb@localhost/laptop"}) {
    SCOPED_TRACE(other);
    Session* control = Initiate(kViewer, "c1", ControlDesc());
    ASSERT_TRUE(control);
    ASSERT_TRUE(Initiate(kViewer, "v1", RVideoDesc()));
    CVR_Call* call = client_->focus_call();
    ASSERT_TRUE(call);

    const size_t rejects = Sent("reject", "c1").size();
    EXPECT_EQ(Initiate(other, "c1", ControlDesc()), nullptr);
    EXPECT_EQ(Sent("reject", "c1").size(), rejects + 1);
    Pump();
    EXPECT_EQ(client_->focus_call(), call);
    EXPECT_EQ(call->sessions().size(), 2u);

    // The viewer's own session ends: the call lets it go, then the call
    // ends with its last session, and the peer is forgotten.
    TerminateFrom(kViewer, "c1");
    Pump();
    ASSERT_EQ(client_->focus_call(), call);
    EXPECT_EQ(call->sessions().size(), 1u);
    TerminateFrom(kViewer, "v1");
    Pump();
    EXPECT_EQ(client_->focus_call(), nullptr);
    EXPECT_TRUE(client_->peer().empty());
    EXPECT_TRUE(client_->calls().empty());
    EXPECT_EQ(manager_->session_count(), 0u);
  }
  // The next viewer is taken.
  Session* next = Initiate(kViewer, "c2", ControlDesc());
  ASSERT_TRUE(next);
  EXPECT_EQ(next->state(), Session::STATE_SENTACCEPT);
}

TEST_F(MediaSessionClientTest, AHangUpAfterAReusedIdEndsTheCallsOwnSessions) {
  Session* control = Initiate(kViewer, "c1", ControlDesc());
  ASSERT_TRUE(control);
  EXPECT_EQ(Initiate("nb@localhost/laptop", "c1", ControlDesc()), nullptr);
  Pump();
  CVR_Call* call = client_->focus_call();
  ASSERT_TRUE(call);
  call->Terminate();
  Pump();
  EXPECT_EQ(Sent("terminate", "c1").size(), 1u);
  EXPECT_EQ(client_->focus_call(), nullptr);
  EXPECT_TRUE(client_->peer().empty());
  EXPECT_EQ(manager_->session_count(), 0u);
}

// A peer (the account's own resource) may hold one call of one session per
// kind; its further initiates are refused and cost nothing.
TEST_F(MediaSessionClientTest, APeerHoldsOneSessionOfEachKindAndTheRestAreRejected) {
  const std::string kinds[] = {ControlDesc(), RVideoDesc(), Desc(NS_JINGLE_RTP, " rtp='1'"), RVoiceDesc()};
  for (size_t k = 0; k < 4; ++k) ASSERT_TRUE(Initiate(kViewer, "k" + std::to_string(k), kinds[k]));
  CVR_Call* call = client_->focus_call();
  ASSERT_TRUE(call);
  for (int i = 0; i < 100; ++i) {
    const std::string sid = "x" + std::to_string(i);
    EXPECT_EQ(Initiate(kViewer, sid, kinds[i % 4]), nullptr);
    EXPECT_EQ(Sent("reject", sid).size(), 1u);
  }
  Pump();
  EXPECT_EQ(manager_->session_count(), 4u);
  EXPECT_EQ(client_->focus_call(), call);
  EXPECT_EQ(call->sessions().size(), 3u);  // no channel for rvoice
  EXPECT_EQ(calls_created_, 1);
}

// The peer goes unavailable without ending its sessions: they are ended, the
// call with its channels goes, and the next viewer is taken.
TEST_F(MediaSessionClientTest, APeerThatLeavesReleasesItsCall) {
  ASSERT_TRUE(Initiate(kViewer, "c1", ControlDesc()));
  ASSERT_TRUE(Initiate(kViewer, "v1", RVideoDesc()));
  ASSERT_TRUE(Initiate(kViewer, "o1", RVoiceDesc()));  // never answered
  ASSERT_TRUE(client_->focus_call());
  client_->ReleasePeer("nb@localhost/laptop");  // somebody else left
  Pump();
  EXPECT_EQ(manager_->session_count(), 3u);

  client_->ReleasePeer(kViewer);
  Pump();
  EXPECT_EQ(Sent("terminate", "c1").size(), 1u);
  EXPECT_EQ(Sent("terminate", "v1").size(), 1u);
  EXPECT_EQ(manager_->session_count(), 0u);
  EXPECT_EQ(client_->focus_call(), nullptr);
  EXPECT_TRUE(client_->calls().empty());
  EXPECT_TRUE(client_->peer().empty());
  Session* next = Initiate("nb@localhost/laptop", "c2", ControlDesc());
  ASSERT_TRUE(next);
  EXPECT_EQ(next->state(), Session::STATE_SENTACCEPT);
}

// Records the thread each state arrives on.
struct StateWatch : sigslot::has_slots {
  void OnState(Session*, Session::State state) {
    states.push_back(state);
    threads.push_back(talk_base::Thread::Current());
  }
  std::vector<Session::State> states;
  std::vector<talk_base::Thread*> threads;
};

TEST_F(MediaSessionClientTest, InProgressAfterAChannelGoesOnTheWorkerIsRaisedOnTheSignallingThread) {
  Session* session = Initiate(kViewer, "c1", ControlDesc());
  ASSERT_TRUE(session);
  ASSERT_EQ(session->state(), Session::STATE_SENTACCEPT);
  session->CreateChannel("a");
  session->CreateChannel("b");
  transports_.at(0)->SetWritable("a", true);
  EXPECT_EQ(session->state(), Session::STATE_SENTACCEPT);

  StateWatch watch;
  session->SignalState.connect(&watch, &StateWatch::OnState);
  // Only "a" is left, and it is writable: the session is in progress, but
  // the worker that destroyed "b" must not say so.
  InvokeOn(&worker_, [session] { session->DestroyChannel("b"); });
  EXPECT_TRUE(watch.states.empty());
  Pump();
  ASSERT_EQ(watch.states.size(), 1u);
  EXPECT_EQ(watch.states[0], Session::STATE_INPROGRESS);
  EXPECT_EQ(watch.threads[0], &main_);
}

TEST_F(MediaSessionClientTest, APostedCheckDiesWithItsSession) {
  Session* session = Initiate(kViewer, "c1", ControlDesc());
  ASSERT_TRUE(session);
  session->CreateChannel("a");
  session->CreateChannel("b");
  transports_.at(0)->SetWritable("a", true);
  // Ended, its deletion queued; the check the worker posts comes after it
  // and must go with the session (sanitizer build).
  TerminateFrom(kViewer, "c1");
  InvokeOn(&worker_, [session] { session->DestroyChannel("b"); });
  Pump();
  EXPECT_EQ(manager_->session_count(), 0u);
  EXPECT_EQ(client_->focus_call(), nullptr);
}

// Another session manager as a viewer's side: its stanzas reach ours and
// ours reach it, each stamped with its sender as the server does.
class ViewerSide : public SessionClient, public sigslot::has_slots {
 public:
  ViewerSide(std::string jid, SessionManager* host) : jid_(std::move(jid)), host_(host) {
    manager = std::make_unique<SessionManager>(
        []() -> std::unique_ptr<Transport> {
          return std::make_unique<test::FakeTransport>(std::make_shared<test::TransportRecord>());
        },
        nullptr);
    for (const char* ns : {NS_JINGLE_RTP, NS_CONTROL_DESC, NS_RVIDEO_DESC, NS_RVOICE_DESC})
      manager->AddClient(ns, this);
    manager->SignalOutgoingMessage.connect(this, &ViewerSide::OnOutgoing);
    manager->SignalRequestSignaling.connect(this, &ViewerSide::OnRequestSignaling);
  }
  // A stanza of the host's for this side.
  void Receive(const buzz::XmlElement* stanza, const std::string& from) {
    if (stanza->findAttribute("to") != jid_) return;
    std::unique_ptr<buzz::XmlElement> copy(stanza->clone());
    copy->addAttribute("from", from);
    if (copy->findAttribute("type") == "set") manager->OnIncomingMessage(copy.get());
  }
  Session* Open(const std::string& to, const std::string& ns) {
    Session* session = manager->CreateSession(jid_, ns);
    auto offer = std::make_unique<SessionDescription>();
    offer->AddContent("c", ns, NewContentDescription(ns == NS_CONTROL_DESC ? MEDIA_TYPE_CONTROL : MEDIA_TYPE_RVIDEO));
    session->Initiate(to, std::move(offer));
    return session;
  }

  void OnSessionCreate(Session*, bool) override {}
  void OnSessionDestroy(Session* session) override { destroyed.push_back(session->id()); }
  std::unique_ptr<SessionDescription> CreateSessionDescription(const buzz::XmlElement* element) override {
    return cricket::CreateSessionDescription(element);
  }
  std::unique_ptr<buzz::XmlElement> TranslateSessionDescription(const SessionDescription* d) override {
    return cricket::TranslateSessionDescription(d);
  }

  std::unique_ptr<SessionManager> manager;
  std::vector<std::string> destroyed;

 private:
  void OnOutgoing(SessionManager*, const buzz::XmlElement* stanza) {
    std::unique_ptr<buzz::XmlElement> copy(stanza->clone());
    copy->addAttribute("from", jid_);
    if (copy->findAttribute("type") == "set") host_->OnIncomingMessage(copy.get());
  }
  void OnRequestSignaling() { manager->OnSignalingReady(); }

  std::string jid_;
  SessionManager* host_;
};

TEST_F(MediaSessionClientTest, ViewersSessionsRoundTripThroughTwoSessionLayers) {
  ViewerSide viewer(kViewer, manager_.get());
  ViewerSide stranger("eve@localhost/viewer", manager_.get());
  forward_ = [&](const buzz::XmlElement* stanza) {
    viewer.Receive(stanza, kSelf);
    stranger.Receive(stanza, kSelf);
  };
  // The viewers go at the end of the test, the forwarding before them.
  struct Unforward {
    std::function<void(const buzz::XmlElement*)>* f;
    ~Unforward() { *f = nullptr; }
  } unforward{&forward_};
  Session* control = viewer.Open(kSelf, NS_CONTROL_DESC);
  Session* rvideo = viewer.Open(kSelf, NS_RVIDEO_DESC);
  Session* foreign = stranger.Open(kSelf, NS_CONTROL_DESC);
  EXPECT_EQ(control->state(), Session::STATE_RECEIVEDACCEPT);
  EXPECT_EQ(rvideo->state(), Session::STATE_RECEIVEDACCEPT);
  ASSERT_TRUE(control->remote_description());
  EXPECT_EQ(control->remote_description()->contents().at(0).type, NS_CONTROL_DESC);
  EXPECT_EQ(rvideo->remote_description()->contents().at(0).type, NS_RVIDEO_DESC);
  EXPECT_EQ(foreign->state(), Session::STATE_RECEIVEDREJECT);
  CVR_Call* call = client_->focus_call();
  ASSERT_TRUE(call);
  EXPECT_EQ(call->sessions().size(), 2u);
  EXPECT_EQ(calls_created_, 1);

  // The viewer hangs up one session, then the other: the call goes with the last.
  control->Terminate();
  Pump();
  EXPECT_EQ(client_->focus_call(), call);
  EXPECT_EQ(call->sessions().size(), 1u);
  rvideo->Terminate();
  Pump();
  EXPECT_EQ(client_->focus_call(), nullptr);
  EXPECT_TRUE(client_->peer().empty());
  EXPECT_EQ(manager_->session_count(), 0u);
}

}  // namespace
}  // namespace cricket::calltest
