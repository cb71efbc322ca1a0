// CVR_Call on the real session layer: which channels each kind of session
// gets, when the control channel connects, which sessions are answered, and
// how the call ends with its last session.
#include <algorithm>
#include <functional>
#include <utility>

#include "netbridge/tests/call_fixture.h"

namespace cricket::calltest {
namespace {

using CallTest = CallFixture;

bool Has(const std::vector<std::string>& events, const std::string& e) {
  return std::find(events.begin(), events.end(), e) != events.end();
}

TEST_F(CallTest, ControlSessionGetsOneControlChannelConnectedBeforeTheAccept) {
  Session* session = Initiate(kViewer, "c1", ControlDesc());
  ASSERT_TRUE(session);
  CVR_Call* call = client_->focus_call();
  ASSERT_TRUE(call);
  EXPECT_TRUE(call->video());
  ASSERT_TRUE(call->HasSession(session));
  ControlChannel* control = call->GetControlChannel(session);
  ASSERT_TRUE(control);
  EXPECT_EQ(control->content_name(), CN_CONTROL);
  EXPECT_EQ(call->GetSoundChannel(session), nullptr);
  EXPECT_EQ(call->GetVideoChannel(session), nullptr);
  // Connected once, and before the call client accepted.
  EXPECT_EQ(connects_at_accept_, 1);
  EXPECT_EQ(engine_->data(CN_CONTROL)->connects, 1);
  EXPECT_EQ(session->state(), Session::STATE_SENTACCEPT);
  const auto accepts = Sent("accept", "c1");
  ASSERT_EQ(accepts.size(), 1u);
  EXPECT_NE(accepts[0].find(ControlDesc()), std::string::npos) << accepts[0];
  // Focus enabled the channel.
  int32_t state = 0;
  control->GetState(&state);
  EXPECT_EQ(state, 1);
}

TEST_F(CallTest, RVideoSessionGetsAControlChannelNamedRVideo) {
  Session* session = Initiate(kViewer, "v1", RVideoDesc());
  ASSERT_TRUE(session);
  ControlChannel* control = client_->focus_call()->GetControlChannel(session);
  ASSERT_TRUE(control);
  EXPECT_EQ(control->content_name(), CN_RVIDEO);
  EXPECT_EQ(engine_->data(CN_RVIDEO)->connects, 1);
  EXPECT_EQ(Sent("accept", "v1").size(), 1u);
}

TEST_F(CallTest, RtpSessionsGetSoundAndPairedVideoOrVideoAlone) {
  struct Case {
    std::string attributes;
    bool sound;
    std::string video_event;
  } cases[] = {
      {" rtp='1' video_rtp='1'", true, "video paired"},
      {" video_rtp='1' rtp='1'", true, "video paired"},
      {" video_rtp='1'", false, "video unpaired"},
      {" rtp='1'", true, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attributes);
    const std::string sid = "r" + std::to_string(++n);
    events_.Take();
    Session* session = Initiate(kViewer, sid, Desc(NS_JINGLE_RTP, c.attributes));
    ASSERT_TRUE(session);
    CVR_Call* call = client_->focus_call();
    ASSERT_TRUE(call);
    EXPECT_TRUE(call->HasSession(session));
    EXPECT_EQ(call->GetSoundChannel(session) != nullptr, c.sound);
    EXPECT_EQ(call->GetVideoChannel(session) != nullptr, !c.video_event.empty());
    EXPECT_EQ(call->GetControlChannel(session), nullptr);
    const auto events = events_.Take();
    if (!c.video_event.empty()) {
      EXPECT_TRUE(Has(events, c.video_event));
    }
    EXPECT_EQ(Sent("accept", sid).size(), 1u);
    // The session leaves again, so the next case may make its sound channel.
    TerminateFrom(kViewer, sid);
    Pump();
    EXPECT_EQ(client_->focus_call(), nullptr);
  }
}

TEST_F(CallTest, RVoiceSessionIsNeitherAddedNorAnswered) {
  Session* control = Initiate(kViewer, "c1", ControlDesc());
  ASSERT_TRUE(control);
  Session* rvoice = Initiate(kViewer, "o1", RVoiceDesc());
  ASSERT_TRUE(rvoice);
  CVR_Call* call = client_->focus_call();
  EXPECT_FALSE(call->HasSession(rvoice));
  EXPECT_EQ(call->GetControlChannel(rvoice), nullptr);
  EXPECT_EQ(rvoice->state(), Session::STATE_RECEIVEDINITIATE);
  EXPECT_TRUE(Sent("accept", "o1").empty());
  EXPECT_TRUE(Sent("reject", "o1").empty());
  // The others still work.
  EXPECT_EQ(control->state(), Session::STATE_SENTACCEPT);
  EXPECT_EQ(Initiate(kViewer, "v1", RVideoDesc())->state(), Session::STATE_SENTACCEPT);
  EXPECT_EQ(call->sessions().size(), 2u);
}

TEST_F(CallTest, ChannelsMadeBeforeAFailingContentAreReleased) {
  engine_->fail_video = true;
  events_.Take();
  Session* session = Initiate(kViewer, "r1", Desc(NS_JINGLE_RTP, " rtp='1' video_rtp='1'"));
  ASSERT_TRUE(session);
  CVR_Call* call = client_->focus_call();
  ASSERT_TRUE(call);
  EXPECT_FALSE(call->HasSession(session));
  EXPECT_EQ(call->GetSoundChannel(session), nullptr);
  EXPECT_TRUE(Has(events_.Take(), "delete sound1"));
  EXPECT_TRUE(Sent("accept", "r1").empty());
  // Its transport channels went with the sound channel.
  ASSERT_EQ(transports_.size(), 1u);
  EXPECT_EQ(transports_[0]->GetChannel("rtp"), nullptr);
  EXPECT_EQ(transports_[0]->GetChannel("rtcp"), nullptr);
  // While it lives it counts as the call's RTP session: another is refused.
  EXPECT_EQ(Initiate(kViewer, "r2", Desc(NS_JINGLE_RTP, " rtp='1'")), nullptr);
  // Once the viewer ends it, the call it left empty goes, and the sound
  // channel's ports are free again for the next session.
  TerminateFrom(kViewer, "r1");
  Pump();
  EXPECT_EQ(client_->focus_call(), nullptr);
  EXPECT_TRUE(client_->peer().empty());
  engine_->fail_video = false;
  Session* next = Initiate(kViewer, "r3", Desc(NS_JINGLE_RTP, " rtp='1'"));
  ASSERT_TRUE(next);
  ASSERT_TRUE(client_->focus_call());
  EXPECT_TRUE(client_->focus_call()->GetSoundChannel(next));
}

TEST_F(CallTest, HangUpDestroysTheSessionsThenTheCallAndForgetsThePeer) {
  Session* control = Initiate(kViewer, "c1", ControlDesc());
  Initiate(kViewer, "v1", RVideoDesc());
  Initiate(kViewer, "r1", Desc(NS_JINGLE_RTP, " rtp='1'"));
  ASSERT_TRUE(control);
  CVR_Call* call = client_->focus_call();
  ASSERT_EQ(call->sessions().size(), 3u);
  EXPECT_EQ(client_->peer(), kViewer);

  call->Terminate();
  for (const char* sid : {"c1", "v1", "r1"}) EXPECT_EQ(Sent("terminate", sid).size(), 1u) << sid;
  EXPECT_EQ(manager_->session_count(), 0u);
  Pump();
  EXPECT_EQ(client_->focus_call(), nullptr);
  EXPECT_TRUE(client_->calls().empty());
  EXPECT_TRUE(client_->peer().empty());
  // Every channel went with its session.
  const auto events = events_.Take();
  EXPECT_TRUE(Has(events, "disconnect control"));
  EXPECT_TRUE(Has(events, "disconnect rvideo"));
  EXPECT_TRUE(Has(events, "delete sound1"));
}

TEST_F(CallTest, AccessorsAndAcceptIgnoreSessionsOutsideTheCall) {
  Initiate(kViewer, "c1", ControlDesc());
  Session* rvoice = Initiate(kViewer, "o1", RVoiceDesc());
  CVR_Call* call = client_->focus_call();
  sent_.clear();
  call->AcceptSession(rvoice);
  call->TerminateSession(rvoice);
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(rvoice->state(), Session::STATE_RECEIVEDINITIATE);
  call->RemoveSession(rvoice);  // not the call's: nothing, no check posted
  EXPECT_EQ(call->sessions().size(), 1u);
}

// Holds the signalling thread's next message: an initiate delivered after
// the last session's removal was handed to the call, before its check runs.
class JoinLater : public talk_base::MessageHandler {
 public:
  explicit JoinLater(std::function<void()> f) : f_(std::move(f)) {}
  void OnMessage(talk_base::Message*) override { f_(); }

 private:
  std::function<void()> f_;
};

TEST_F(CallTest, ASessionJoiningBeforeTheCheckKeepsTheCall) {
  Initiate(kViewer, "c1", ControlDesc());
  CVR_Call* call = client_->focus_call();
  JoinLater join([this] { Initiate(kViewer, "v1", RVideoDesc()); });
  // The session layer tells its listeners just before the client: the
  // message posted here runs after the removal and before the call's check.
  bool posted = false;
  on_session_destroyed_ = [&](Session*) {
    if (!posted) main_.Post(&join);
    posted = true;
  };
  TerminateFrom(kViewer, "c1");
  Pump();
  ASSERT_TRUE(posted);
  EXPECT_EQ(client_->focus_call(), call);
  ASSERT_EQ(call->sessions().size(), 1u);
  EXPECT_EQ(call->sessions()[0]->id(), "v1");
  EXPECT_EQ(client_->peer(), kViewer);
  EXPECT_EQ(calls_created_, 1);
  // And it ends with that session.
  TerminateFrom(kViewer, "v1");
  Pump();
  EXPECT_EQ(client_->focus_call(), nullptr);
}

TEST_F(CallTest, AnUnaddedSessionOutlivingItsCallNeverReachesIt) {
  // rvoice first: the call exists without sessions and no check is posted.
  Session* rvoice = Initiate(kViewer, "o1", RVoiceDesc());
  ASSERT_TRUE(rvoice);
  ASSERT_TRUE(client_->focus_call());
  EXPECT_EQ(client_->peer(), kViewer);
  EXPECT_TRUE(Initiate("nb@localhost/other", "x1", ControlDesc()) == nullptr);
  // A session of the peer joins and leaves: the call ends.
  Initiate(kViewer, "c1", ControlDesc());
  TerminateFrom(kViewer, "c1");
  Pump();
  EXPECT_EQ(client_->focus_call(), nullptr);
  EXPECT_TRUE(client_->peer().empty());
  // The never-answered rvoice session ends now: nothing of the old call is
  // touched (the sanitizer build would see it), and nothing new starts.
  TerminateFrom(kViewer, "o1");
  Pump();
  EXPECT_EQ(manager_->session_count(), 0u);
  EXPECT_EQ(client_->focus_call(), nullptr);
  EXPECT_TRUE(client_->calls().empty());
}

TEST_F(CallTest, DestroyingTheClientMidCallDestroysItsSessions) {
  Initiate(kViewer, "c1", ControlDesc());
  Initiate(kViewer, "r1", Desc(NS_JINGLE_RTP, " rtp='1' video_rtp='1'"));
  Initiate(kViewer, "o1", RVoiceDesc());
  events_.Take();
  client_.reset();
  const auto events = events_.Take();
  EXPECT_TRUE(Has(events, "disconnect control"));
  EXPECT_TRUE(Has(events, "delete video"));
  EXPECT_TRUE(Has(events, "delete sound1"));
  Pump();
  // The call's two sessions are gone; the unanswered one is the layer's.
  EXPECT_EQ(manager_->session_count(), 1u);
}

}  // namespace
}  // namespace cricket::calltest
