// The media session client on the real session layer: who may open
// sessions, how the sessions of one peer form one call, and on which thread
// a session raises its states.
#include <utility>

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
  InvokeOn(&worker_, [session] { session->DestroyChannel("b"); });
  // The session goes before its posted check runs (sanitizer build).
  TerminateFrom(kViewer, "c1");
  Pump();
  EXPECT_EQ(manager_->session_count(), 0u);
  EXPECT_EQ(client_->focus_call(), nullptr);
}

}  // namespace
}  // namespace cricket::calltest
