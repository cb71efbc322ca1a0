// The channel layer on a real session: the session manager takes the
// viewer's RTP and control initiates (over an in-memory transport), and the
// channels made for those sessions follow the offer and the accept and
// leave no transport channel behind.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "netbridge/p2p/session_manager.h"
#include "netbridge/session/cvr/channel_manager.h"
#include "netbridge/session/cvr/cvr_media_engine.h"
#include "netbridge/tests/media_description_client.h"
#include "netbridge/tests/media_fakes.h"
#include "netbridge/tests/session_fakes.h"

namespace cricket {
namespace {

// kSelf is the account every initiate is addressed to; kPeer is both the sender and the initiator,
// which is why Receive looks the session up by the pair (sid, kPeer).
constexpr const char* kSelf = "nb@localhost/cvr";
constexpr const char* kPeer = "nb@localhost/viewer";

// Builds a set iq from kPeer to kSelf carrying one session initiate; sid becomes the session id,
// and description is pasted in as is, so callers pass a complete description element.
std::string Initiate(const std::string& sid, const std::string& description) {
  return "<iq type='set' id='m1' from='" + std::string(kPeer) + "' to='" + kSelf +
         "'><session xmlns='http://www.google.com/session' type='initiate' id='" + sid + "' initiator='" + kPeer +
         "'>" + description + "</session></iq>";
}

// The session manager runs its transports on worker_ while the test thread is wrapped as main_, so
// tests can check which of the two a call landed on.
class MediaSessionTest : public testing::Test, public sigslot::has_slots {
 protected:
  MediaSessionTest() {
    main_.WrapCurrent();
    EXPECT_TRUE(worker_.Start());
    manager_ = std::make_unique<SessionManager>(
        [this]() -> std::unique_ptr<Transport> {
          records_.push_back(std::make_shared<test::TransportRecord>());
          auto t = std::make_unique<test::FakeTransport>(records_.back());
          transports_.push_back(t.get());
          return t;
        },
        &worker_);
    manager_->SignalOutgoingMessage.connect(this, &MediaSessionTest::OnOutgoing);
    manager_->SignalRequestSignaling.connect(this, &MediaSessionTest::OnRequestSignaling);
    for (const char* ns : {NS_JINGLE_RTP, NS_CONTROL_DESC}) manager_->AddClient(ns, &client_);
  }
  // Teardown runs in reverse: channels_ goes first because its channels were made on sessions the
  // manager owns, and the manager goes before worker_ stops because it was handed worker_.
  ~MediaSessionTest() override {
    channels_.reset();
    manager_.reset();
    worker_.Stop();
    main_.UnwrapCurrent();
  }

  void OnOutgoing(SessionManager*, const buzz::XmlElement* stanza) { sent_.push_back(stanza->xml()); }
  // Signalling is granted at once, so stanzas leave synchronously and sent_ is complete when a
  // call returns.
  void OnRequestSignaling() { manager_->OnSignalingReady(); }
  // Feeds the initiate to the manager as if it had arrived, then returns the session it made, or
  // null if it made none.
  Session* Receive(const std::string& sid, const std::string& description) {
    auto stanza = test::ParseXml(Initiate(sid, description));
    manager_->OnIncomingMessage(stanza.get());
    return manager_->GetSession(sid, kPeer);
  }

  talk_base::Thread main_;
  talk_base::Thread worker_;
  test::MediaDescriptionClient client_;
  std::unique_ptr<SessionManager> manager_;
  std::vector<std::shared_ptr<test::TransportRecord>> records_;
  std::vector<test::FakeTransport*> transports_;
  std::vector<std::string> sent_;
  EventLog events_;
  std::unique_ptr<ChannelManager> channels_;
  LogCapture log_;
};

TEST_F(MediaSessionTest, SoundChannelFollowsTheOfferAndTheAccept) {
  channels_ = std::make_unique<ChannelManager>(std::make_unique<FakeMediaEngine>(&events_, &worker_), &worker_);
  ASSERT_TRUE(channels_->Init());
  Session* session = Receive("s1", std::string("<description xmlns='") + NS_JINGLE_RTP + "' rtp='1'/>");
  ASSERT_TRUE(session);
  ASSERT_EQ(session->state(), Session::STATE_RECEIVEDINITIATE);

  // The channel is made while the session is still in RECEIVEDINITIATE, so it has seen only the
  // offer: the mux state is RECEIVEDOFFER, and the first transport holds both an rtp and an rtcp
  // channel.
  SoundChannel* sound = channels_->CreateSoundChannel(session, "audio", true);
  ASSERT_TRUE(sound);
  EXPECT_EQ(sound->rtcp_mux_state(), BaseChannel::RTCP_MUX_RECEIVEDOFFER);
  ASSERT_EQ(transports_.size(), 1u);
  EXPECT_TRUE(transports_[0]->GetChannel("rtp"));
  EXPECT_TRUE(transports_[0]->GetChannel("rtcp"));

  // Cleared so that the loop below sees only stanzas caused by the accept.
  sent_.clear();
  ASSERT_TRUE(session->Accept(CreateAnswer(session->remote_description())));
  // After the accept, the mux state is back to INIT, and the log must show the remote description
  // applied before the local one.
  EXPECT_EQ(sound->rtcp_mux_state(), BaseChannel::RTCP_MUX_INIT);
  EXPECT_EQ(log_.Matching({"Setting remote voice description", "Setting local voice description"}),
            (std::vector<std::string>{"Setting remote voice description", "Setting local voice description"}));
  bool accept_seen = false;
  for (const std::string& s : sent_) {
    if (s.find("type='accept'") != std::string::npos) {
      accept_seen = true;
      // The accept names NS_JINGLE_RTP with no attributes, although the offer carried rtp='1'.
      EXPECT_NE(s.find(std::string("<description xmlns='") + NS_JINGLE_RTP + "'/>"), std::string::npos) << s;
    }
  }
  EXPECT_TRUE(accept_seen);

  // Destroying the channel must take both transport channels it made with it.
  channels_->DestroySoundChannel(sound);
  EXPECT_EQ(transports_[0]->GetChannel("rtp"), nullptr);
  EXPECT_EQ(transports_[0]->GetChannel("rtcp"), nullptr);
}

TEST_F(MediaSessionTest, ControlChannelConnectsOverTheSessionOnTheSignallingThread) {
  // Set by the factory only for the channel named CN_CONTROL; it stays null otherwise, which the
  // assert after Connect catches.
  FakeDataChannel* control = nullptr;
  channels_ = std::make_unique<ChannelManager>(
      std::make_unique<CVR_MediaEngine>(true,
                                        [&](const std::string& name) {
                                          auto c = std::make_unique<FakeDataChannel>(name);
                                          if (name == CN_CONTROL) control = c.get();
                                          return c;
                                        }),
      &worker_);
  ASSERT_TRUE(channels_->Init());
  Session* session = Receive("s2", std::string("<description xmlns='") + NS_CONTROL_DESC + "'/>");
  ASSERT_TRUE(session);
  ControlChannel* channel = channels_->CreateControlChannel(session, CN_CONTROL);
  ASSERT_TRUE(channel);
  channel->Connect();
  ASSERT_TRUE(control);
  // Connect must reach the data channel on main_, the signalling thread, even though the channel
  // manager was given worker_.
  EXPECT_EQ(control->connect_thread, &main_);
  EXPECT_EQ(control->connect_content, CN_CONTROL);
  ASSERT_TRUE(control->connected_session);
  // The session it was given is the real one's: its channels are the transport's.
  TransportChannel* made = control->connected_session->CreateChannel(CN_CONTROL);
  ASSERT_TRUE(made);
  // The same pointer the transport holds, which shows that the data channel was given the real
  // session.
  EXPECT_EQ(made, transports_.at(0)->GetChannel(CN_CONTROL));
  EXPECT_EQ(control->connected_session->state(), BaseSession::STATE_RECEIVEDINITIATE);
  channels_->DestroyControlChannel(channel);
  // Destroying the control channel disconnects the data channel exactly once.
  EXPECT_EQ(control->disconnects, 1);
}

}  // namespace
}  // namespace cricket
