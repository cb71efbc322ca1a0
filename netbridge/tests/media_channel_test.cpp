// The channel manager and the channel layer over a fake session and fake
// media channels: channels made on the worker thread, the session's offer
// and answer, the voice state table, the RTCP multiplexing table, packet
// limits both ways, and destruction without dangling entries.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "netbridge/session/cvr/channel_manager.h"
#include "netbridge/session/cvr/cvr_media_engine.h"
#include "netbridge/tests/media_fakes.h"

namespace cricket {
namespace {

using Events = std::vector<std::string>;

// Builds a description with an "audio" and a "video" content, both under NS_JINGLE_RTP with the
// same rtcp_mux flag. Tests use it as the remote side's offer.
std::unique_ptr<SessionDescription> AudioDescription(bool rtcp_mux) {
  auto sdesc = std::make_unique<SessionDescription>();
  auto audio = std::make_unique<AudioContentDescription>();
  audio->rtcp_mux = rtcp_mux;
  sdesc->AddContent("audio", NS_JINGLE_RTP, std::move(audio));
  auto video = std::make_unique<VideoContentDescription>();
  video->rtcp_mux = rtcp_mux;
  sdesc->AddContent("video", NS_JINGLE_RTP, std::move(video));
  return sdesc;
}

// Each test gets a started worker and a fake engine that records its calls in events_. The manager
// takes ownership of the engine.
class ChannelTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(worker_.Start());
    auto engine = std::make_unique<FakeMediaEngine>(&events_, &worker_);
    // Kept as a raw pointer: the manager owns the engine until TearDown resets it.
    engine_ = engine.get();
    manager_ = std::make_unique<ChannelManager>(std::move(engine), &worker_);
  }
  // As the call client ends them: the worker first, then the manager, which
  // ends the channels still left on the stopped worker's behalf.
  void TearDown() override {
    worker_.Stop();
    manager_.reset();
  }
  // Drains the "init" event so that tests see only the events their own steps cause.
  void Init() {
    ASSERT_TRUE(manager_->Init());
    events_.Take();
  }
  // Runs `fn` on the worker, as the transport raises its signals.
  template <class F>
  void OnWorker(F fn) {
    // The handler frees the message's payload, then calls the test's function. Send returns once
    // the worker has run it, so results can be checked on the next line.
    struct Run : talk_base::MessageHandler {
      F* f;
      void OnMessage(talk_base::Message* msg) override {
        delete msg->pdata;
        (*f)();
      }
    } run;
    // `fn` lives on this frame until Send returns, so the pointer stays valid for the whole run.
    run.f = &fn;
    worker_.Send(&run);
  }

  EventLog events_;
  talk_base::Thread worker_;
  talk_base::Thread signaling_;  // only named, never run
  // Built after signaling_, which it takes as its signalling thread. Tests compare that pointer
  // with the thread a channel connects on.
  FakeSession session_{&signaling_};
  FakeMediaEngine* engine_ = nullptr;
  std::unique_ptr<ChannelManager> manager_;
  // Collects log lines; Matching returns, in order, those carrying one of the given texts.
  LogCapture log_;
};

// Init fails on a worker that was never started, and with a null argument alone. Before Init,
// creating channels and setting the monitor fail without reaching the engine. A second Init fails
// too.
TEST_F(ChannelTest, InitNeedsAStartedWorkerAndHappensOnce) {
  talk_base::Thread idle;
  ChannelManager on_idle(std::make_unique<FakeMediaEngine>(&events_, &idle), &idle);
  EXPECT_FALSE(on_idle.Init());
  EXPECT_FALSE(on_idle.initialized());
  ChannelManager without_worker(nullptr);
  EXPECT_FALSE(without_worker.Init());

  EXPECT_EQ(manager_->CreateSoundChannel(&session_, "audio", true), nullptr);
  EXPECT_EQ(manager_->CreateControlChannel(&session_, "control"), nullptr);
  EXPECT_FALSE(manager_->SetLocalMonitor(true));
  EXPECT_EQ(events_.Take(), Events{});  // the engine was not asked

  EXPECT_TRUE(manager_->Init());
  EXPECT_FALSE(manager_->Init());
  EXPECT_EQ(events_.Take(), Events{"init"});
  EXPECT_TRUE(manager_->SetLocalMonitor(true));
  EXPECT_TRUE(manager_->local_monitor());
}

TEST_F(ChannelTest, RendererSetBeforeInitIsAppliedByInit) {
  // An arbitrary non-null value, used only to see that the renderer is handed on.
  auto* renderer = reinterpret_cast<VideoRenderer*>(0x10);
  EXPECT_TRUE(manager_->SetLocalRenderer(renderer));
  EXPECT_EQ(events_.Take(), Events{});
  ASSERT_TRUE(manager_->Init());
  // A renderer set before Init is only stored, and Init passes it to the engine right after the
  // engine's own init.
  EXPECT_EQ(events_.Take(), (Events{"init", "renderer set"}));
}

TEST_F(ChannelTest, EngineWithoutChannelsGivesNone) {
  Init();
  // The fake engine now returns no media channels, so each create gives null and the session is
  // asked for no transport channel.
  engine_->make_channels = false;
  EXPECT_EQ(manager_->CreateSoundChannel(&session_, "audio", true), nullptr);
  EXPECT_EQ(manager_->CreateVideoChannel(&session_, "video", true, nullptr), nullptr);
  EXPECT_EQ(manager_->CreateControlChannel(&session_, "control"), nullptr);  // the null engine's data channels
  EXPECT_EQ(session_.created(), Events{});
}

// A sound channel with RTCP gets the "rtp" and "rtcp" transport channels, and the channel itself
// is its media channel's network interface. Video channels use "video_rtp" and "video_rtcp". A
// video channel made with a sound channel keeps it as voice_channel.
TEST_F(ChannelTest, ChannelsAreMadeOnTheWorkerWithTheirTransportChannels) {
  Init();
  SoundChannel* sound = manager_->CreateSoundChannel(&session_, "audio", true);
  ASSERT_TRUE(sound);
  EXPECT_EQ(events_.Take(), Events{"create sound on worker"});
  EXPECT_EQ(sound->content_name(), "audio");
  EXPECT_EQ(sound->transport_channel()->name(), "rtp");
  ASSERT_TRUE(sound->rtcp_transport_channel());
  EXPECT_EQ(sound->rtcp_transport_channel()->name(), "rtcp");
  EXPECT_EQ(sound->media_channel()->network_interface(), sound);

  VideoChannel* unpaired = manager_->CreateVideoChannel(&session_, "video", false, nullptr);
  ASSERT_TRUE(unpaired);
  EXPECT_EQ(unpaired->transport_channel()->name(), "video_rtp");
  EXPECT_EQ(unpaired->rtcp_transport_channel(), nullptr);
  FakeSession other(&signaling_);
  VideoChannel* paired = manager_->CreateVideoChannel(&other, "video", true, sound);
  ASSERT_TRUE(paired);
  EXPECT_EQ(paired->voice_channel(), sound);
  EXPECT_EQ(events_.Take(), (Events{"video unpaired", "video paired"}));
  EXPECT_EQ(session_.created(), (Events{"rtp", "rtcp", "video_rtp"}));
  EXPECT_EQ(other.created(), (Events{"video_rtp", "video_rtcp"}));
  // One "Created channel" line for each of the three channels.
  EXPECT_EQ(log_.Matching({"Created channel"}).size(), 3u);
  // The paired channel belongs to `other`, which goes out of scope before TearDown ends the
  // remaining channels, so it is destroyed here.
  manager_->DestroyVideoChannel(paired);
}

// The engine's factory is called with each requested name, and the "control" channel is kept for
// the checks below. Control channels are made for "control" and "rvideo"; "rvoice" and an unknown
// name give null.
TEST_F(ChannelTest, ControlChannelsOnlyForTheEnginesDataChannels) {
  FakeDataChannel* control = nullptr;
  ChannelManager manager(std::make_unique<CVR_MediaEngine>(true,
                                                           [&](const std::string& name) {
                                                             auto c = std::make_unique<FakeDataChannel>(name);
                                                             c->events = &events_;
                                                             if (name == "control") control = c.get();
                                                             return c;
                                                           }),
                         &worker_);
  ASSERT_TRUE(manager.Init());
  EXPECT_EQ(manager.GetCapabilities(), 63);
  ControlChannel* channel = manager.CreateControlChannel(&session_, "control");
  ASSERT_TRUE(channel);
  EXPECT_TRUE(manager.CreateControlChannel(&session_, "rvideo"));
  EXPECT_EQ(manager.CreateControlChannel(&session_, "rvoice"), nullptr);
  EXPECT_EQ(manager.CreateControlChannel(&session_, "other"), nullptr);
  EXPECT_EQ(channel->media_channel(), control);

  // Not connected until asked; then with the session's signalling thread.
  EXPECT_EQ(control->connects, 0);
  channel->Connect();
  EXPECT_EQ(control->connected_session, &session_);
  EXPECT_EQ(control->connect_thread, &signaling_);
  EXPECT_EQ(control->connect_content, "control");

  // The state reads as 0 once connected, and a value that was set reads back unchanged.
  int32_t state = -1;
  EXPECT_TRUE(channel->GetState(&state));
  EXPECT_EQ(state, 0);
  EXPECT_TRUE(channel->SetState(3));
  EXPECT_TRUE(channel->GetState(&state));
  EXPECT_EQ(state, 3);

  // Destroying disconnects the data channel and removes the channel from the manager's list.
  manager.DestroyControlChannel(channel);
  EXPECT_EQ(events_.Take(), Events{"disconnect control"});
  manager.DestroyControlChannel(channel);  // no longer listed: nothing
  EXPECT_EQ(events_.Take(), Events{});
}

// Terminate ends video first, then the sound channels from last made to first, then control, and
// terminates the engine last. Events not in `order` may fall between these.
TEST_F(ChannelTest, TerminateDestroysVideoThenSoundsLastFirstThenControlThenTheEngine) {
  auto engine = std::make_unique<CVR_MediaEngine>(true, [&](const std::string& name) {
    auto c = std::make_unique<FakeDataChannel>(name);
    c->events = &events_;
    return c;
  });
  // Sound and video from the fake engine, control from netbridge's: a small composite.
  struct Mixed : FakeMediaEngine {
    Mixed(EventLog* log, talk_base::Thread* worker, std::unique_ptr<MediaEngine> data)
        : FakeMediaEngine(log, worker), data_(std::move(data)) {}
    // Control channels come from the CVR engine, while sound and video still come from the fake.
    ControlMediaChannel* GetDataChannel(const std::string& name) override { return data_->GetDataChannel(name); }
    std::unique_ptr<MediaEngine> data_;
  };
  ChannelManager manager(std::make_unique<Mixed>(&events_, &worker_, std::move(engine)), &worker_);
  ASSERT_TRUE(manager.Init());
  FakeSession second(&signaling_);
  ASSERT_TRUE(manager.CreateSoundChannel(&session_, "audio", true));
  ASSERT_TRUE(manager.CreateSoundChannel(&second, "audio", true));
  ASSERT_TRUE(manager.CreateVideoChannel(&session_, "video", true, nullptr));
  ASSERT_TRUE(manager.CreateControlChannel(&session_, "control"));
  events_.Take();
  manager.Terminate();
  EXPECT_FALSE(manager.initialized());
  const Events events = events_.Take();
  const Events order = {"delete video", "delete sound2", "delete sound1", "disconnect control", "terminate"};
  Events seen;
  // Only the listed events are kept, so the check is on their relative order alone.
  for (const std::string& e : events)
    if (std::find(order.begin(), order.end(), e) != order.end()) seen.push_back(e);
  EXPECT_EQ(seen, order);
  // After Terminate the manager is no longer initialized, so it makes no channels.
  EXPECT_EQ(manager.CreateSoundChannel(&session_, "audio", true), nullptr);
}

TEST_F(ChannelTest, DestroyLeavesNoTransportChannelAndIgnoresStrangers) {
  Init();
  SoundChannel* sound = manager_->CreateSoundChannel(&session_, "audio", true);
  ASSERT_TRUE(sound);
  // Transport channels are destroyed in reverse order of creation, rtcp before rtp.
  manager_->DestroySoundChannel(sound);
  EXPECT_EQ(session_.destroyed(), (Events{"rtcp", "rtp"}));
  EXPECT_EQ(session_.channel("rtp"), nullptr);
  EXPECT_EQ(session_.channel("rtcp"), nullptr);
  manager_->DestroySoundChannel(sound);  // already gone: nothing
  EXPECT_EQ(session_.destroyed().size(), 2u);
  // Only the first destroy is logged; the second finds nothing to destroy.
  EXPECT_EQ(log_.Matching({"Destroyed channel"}).size(), 1u);
}

// Enabling starts playout, but sending waits until the channel is writable. That needs both rtp
// and rtcp writable. Losing rtp writability stops sending again, and disabling stops both. The
// log's socket lines name the rtp channel when the channel as a whole changes writability.
TEST_F(ChannelTest, VoiceStateFollowsEnableAndWritability) {
  Init();
  SoundChannel* sound = manager_->CreateSoundChannel(&session_, "audio", true);
  ASSERT_TRUE(sound);
  events_.Take();
  FakeTransportChannel* rtp = session_.channel("rtp");
  FakeTransportChannel* rtcp = session_.channel("rtcp");

  sound->Enable(true);
  sound->Enable(true);  // already enabled: nothing
  EXPECT_EQ(events_.Take(), (Events{"playout 1", "send 0"}));
  OnWorker([&] { rtp->SetWritable(true); });  // rtcp still not writable
  EXPECT_FALSE(sound->writable());
  EXPECT_EQ(events_.Take(), Events{});
  OnWorker([&] { rtcp->SetWritable(true); });
  EXPECT_TRUE(sound->writable());
  EXPECT_EQ(events_.Take(), (Events{"playout 1", "send 2"}));
  OnWorker([&] { rtp->SetWritable(false); });
  EXPECT_EQ(events_.Take(), (Events{"playout 1", "send 0"}));
  OnWorker([&] { rtp->SetWritable(true); });
  sound->Enable(false);
  EXPECT_EQ(events_.Take(), (Events{"playout 1", "send 2", "playout 0", "send 0"}));

  EXPECT_EQ(log_.Matching({"Channel enabled", "Channel disabled", "Changing voice state", "Channel socket"}),
            (Events{"Channel enabled", "Changing voice state, recv=1 send=0", "Channel socket writable (rtp)",
                    "Changing voice state, recv=1 send=1", "Channel socket not writable (rtp)",
                    "Changing voice state, recv=1 send=0", "Channel socket writable (rtp)",
                    "Changing voice state, recv=1 send=1", "Channel disabled", "Changing voice state, recv=0 send=0"}));
}

// Made without RTCP. Destroying it while enabled first sets playout and send to 0, then deletes
// the media channel.
TEST_F(ChannelTest, DestroyingAnEnabledChannelDisablesThenDeletesTheMediaChannel) {
  Init();
  SoundChannel* sound = manager_->CreateSoundChannel(&session_, "audio", false);
  ASSERT_TRUE(sound);
  sound->Enable(true);
  events_.Take();
  manager_->DestroySoundChannel(sound);
  EXPECT_EQ(events_.Take(), (Events{"playout 0", "send 0", "delete sound1"}));
  EXPECT_EQ(log_.Matching({"Channel disabled", "Destroyed channel"}),
            (Events{"Channel disabled", "Destroyed channel"}));
}

TEST_F(ChannelTest, MuteOnlyWhenTheMediaChannelAgrees) {
  Init();
  SoundChannel* sound = manager_->CreateSoundChannel(&session_, "audio", false);
  ASSERT_TRUE(sound);
  auto* media = static_cast<FakeSoundMediaChannel*>(sound->media_channel());
  media->mute_answer = false;
  // The muted flag follows only when the media channel accepts the change. A repeated Mute(true)
  // logs nothing more, hence a single "Channel muted".
  sound->Mute(true);
  EXPECT_FALSE(sound->muted());
  media->mute_answer = true;
  sound->Mute(true);
  EXPECT_TRUE(sound->muted());
  sound->Mute(true);
  sound->Mute(false);
  EXPECT_FALSE(sound->muted());
  EXPECT_EQ(log_.Matching({"Channel muted", "Channel unmuted"}), (Events{"Channel muted", "Channel unmuted"}));
  EXPECT_TRUE(sound->SetRtcpCName("ok"));
  EXPECT_FALSE(sound->SetRtcpCName("no"));
  EXPECT_TRUE(sound->SetMaxSendBandwidth(64000));
  EXPECT_TRUE(sound->AddStream(7));
  EXPECT_TRUE(sound->RemoveStream(7));
  const Events events = events_.Take();
  // Stream changes are passed on to the media channel and are the last two events.
  EXPECT_EQ(Events(events.end() - 2, events.end()), (Events{"add 7", "remove 7"}));
}

TEST_F(ChannelTest, ReceivedInitiateAppliesTheRemoteOfferAndTheAcceptTheLocalAnswer) {
  Init();
  // The channel is made while the session is already in STATE_RECEIVEDINITIATE, so the remote
  // offer is applied at creation.
  session_.set_remote(AudioDescription(false));
  session_.SetState(BaseSession::STATE_RECEIVEDINITIATE);
  SoundChannel* sound = manager_->CreateSoundChannel(&session_, "audio", true);
  ASSERT_TRUE(sound);
  EXPECT_EQ(sound->rtcp_mux_state(), BaseChannel::RTCP_MUX_RECEIVEDOFFER);
  EXPECT_EQ(log_.Matching({"Setting remote voice description"}).size(), 1u);
  // Both sides leave rtcp_mux off, so accepting returns the mux state to RTCP_MUX_INIT and keeps
  // the rtcp channel.
  session_.set_local(CreateAnswer(session_.remote_description()));
  session_.SetState(BaseSession::STATE_SENTACCEPT);
  EXPECT_EQ(sound->rtcp_mux_state(), BaseChannel::RTCP_MUX_INIT);
  EXPECT_EQ(log_.Matching({"Setting local voice description"}).size(), 1u);
  EXPECT_TRUE(session_.channel("rtcp"));  // no multiplexing: RTCP keeps its channel

  // A second offer is refused.
  AudioContentDescription again;
  EXPECT_TRUE(sound->SetVuruzeContent(&again, CA_OFFER));  // init again after the answer
  // The channel now holds a received offer, so a second offer is refused.
  EXPECT_FALSE(sound->SetVuruzeContent(&again, CA_OFFER));
  EXPECT_EQ(log_.Matching({"Invalid state for RTCP mux offer"}).size(), 1u);
  // An update is accepted in the same state.
  EXPECT_TRUE(sound->SetVuruzeContent(&again, CA_UPDATE));
}

// One negotiation: where offer and answer come from, their mux flags, whether the answer is
// accepted, the mux state after it, and the log line expected ("" for none).
struct MuxCase {
  const char* name;
  ContentSource offer_source;
  bool offer_mux;
  ContentSource answer_source;
  bool answer_mux;
  bool answer_ok;
  BaseChannel::RtcpMuxState after;
  const char* log;
};

class RtcpMuxTest : public ChannelTest, public testing::WithParamInterface<MuxCase> {};

TEST_P(RtcpMuxTest, NegotiationTable) {
  const MuxCase& c = GetParam();
  Init();
  SoundChannel* sound = manager_->CreateSoundChannel(&session_, "audio", true);
  ASSERT_TRUE(sound);
  AudioContentDescription offer, answer;
  offer.rtcp_mux = c.offer_mux;
  answer.rtcp_mux = c.answer_mux;
  // SetVuruzeContent applies the remote side's description.
  auto apply = [&](ContentSource source, const AudioContentDescription* d, ContentAction action) {
    return source == CS_LOCAL ? sound->SetLocalContent(d, action) : sound->SetVuruzeContent(d, action);
  };
  EXPECT_TRUE(apply(c.offer_source, &offer, CA_OFFER));
  EXPECT_EQ(apply(c.answer_source, &answer, CA_ANSWER), c.answer_ok);
  EXPECT_EQ(sound->rtcp_mux_state(), c.after);
  if (*c.log) {
    EXPECT_EQ(log_.Matching({c.log}).size(), 1u) << c.log;
  }
  // The rtcp transport channel is destroyed exactly when multiplexing ends up active.
  EXPECT_EQ(session_.channel("rtcp") == nullptr, c.after == BaseChannel::RTCP_MUX_ACTIVE);
}

// Multiplexing becomes active only when offer and answer both ask for it and the answer comes from
// the other side. An answer asking for mux on an offer without it is refused. An answer from the
// offering side, or two remote steps, is refused in state. Each refused answer leaves the offer's
// state.
INSTANTIATE_TEST_SUITE_P(
    Table, RtcpMuxTest,
    testing::Values(
        MuxCase{"local_offer_remote_yes", CS_LOCAL, true, CS_REMOTE, true, true, BaseChannel::RTCP_MUX_ACTIVE, ""},
        MuxCase{"local_offer_remote_no", CS_LOCAL, true, CS_REMOTE, false, true, BaseChannel::RTCP_MUX_INIT, ""},
        MuxCase{"remote_offer_local_yes", CS_REMOTE, true, CS_LOCAL, true, true, BaseChannel::RTCP_MUX_ACTIVE, ""},
        MuxCase{"offer_without_mux_answer_no", CS_REMOTE, false, CS_LOCAL, false, true, BaseChannel::RTCP_MUX_INIT, ""},
        MuxCase{"offer_without_mux_answer_yes", CS_LOCAL, false, CS_REMOTE, true, false,
                BaseChannel::RTCP_MUX_SENTOFFER, "Invalid parameters in RTCP mux answer"},
        MuxCase{"answer_from_the_offerer", CS_LOCAL, true, CS_LOCAL, true, false, BaseChannel::RTCP_MUX_SENTOFFER,
                "Invalid state for RTCP mux answer"},
        MuxCase{"remote_answer_to_remote_offer", CS_REMOTE, true, CS_REMOTE, true, false,
                BaseChannel::RTCP_MUX_RECEIVEDOFFER, "Invalid state for RTCP mux answer"}),
    [](const testing::TestParamInfo<MuxCase>& info) { return std::string(info.param.name); });

// Before mux, writability waits for rtcp. Once mux is active the rtcp channel is destroyed and
// rtp's writability is enough.
TEST_F(ChannelTest, MultiplexedPacketsSplitByPayloadTypeField) {
  Init();
  SoundChannel* sound = manager_->CreateSoundChannel(&session_, "audio", true);
  ASSERT_TRUE(sound);
  FakeTransportChannel* rtp = session_.channel("rtp");
  OnWorker([&] { rtp->SetWritable(true); });
  EXPECT_FALSE(sound->writable());  // rtcp not writable yet
  AudioContentDescription offer, answer;
  offer.rtcp_mux = answer.rtcp_mux = true;
  ASSERT_TRUE(sound->SetLocalContent(&offer, CA_OFFER));
  ASSERT_TRUE(sound->SetVuruzeContent(&answer, CA_ANSWER));
  EXPECT_TRUE(sound->writable());  // RTCP now rides on rtp, which is writable
  EXPECT_EQ(session_.destroyed(), Events{"rtcp"});
  events_.Take();
  const struct {
    uint8_t field;
    const char* to;
  } cases[] = {{63, "rtp"}, {64, "rtcp"}, {80, "rtcp"}, {96, "rtcp"}, {97, "rtp"}, {0x80 | 72, "rtcp"}};
  Events expected;
  for (const auto& c : cases) {
    OnWorker([&] { rtp->Receive({0x80, c.field, 0, 0}); });
    expected.push_back(std::string(c.to) + " 4");
  }
  // A one-byte packet has no second byte to test, so it is delivered as RTP.
  OnWorker([&] { rtp->Receive({0x80}); });  // too short for the field: RTP
  expected.push_back("rtp 1");
  EXPECT_EQ(events_.Take(), expected);
  // RTCP is sent on the rtp channel while multiplexing.
  const char bytes[8] = {};
  // While multiplexing, SendRtcp writes on the rtp channel and returns the byte count.
  EXPECT_EQ(sound->SendRtcp(bytes, sizeof(bytes)), 8);
  EXPECT_EQ(rtp->sent().size(), 1u);
}

TEST_F(ChannelTest, PacketLimitsAndChannelsForEachKind) {
  Init();
  SoundChannel* sound = manager_->CreateSoundChannel(&session_, "audio", true);
  ASSERT_TRUE(sound);
  FakeTransportChannel* rtp = session_.channel("rtp");
  FakeTransportChannel* rtcp = session_.channel("rtcp");
  events_.Take();
  // 2048 bytes is the largest packet accepted either way; 2049 is one over.
  const std::vector<char> max(2048, 'x'), over(2049, 'y');
  EXPECT_EQ(sound->SendPacket(max.data(), max.size()), 2048);
  // Oversized sends return -1 and are logged; nothing reaches the transport channel.
  EXPECT_EQ(sound->SendPacket(over.data(), over.size()), -1);
  EXPECT_EQ(sound->SendRtcp(over.data(), over.size()), -1);
  EXPECT_EQ(sound->SendRtcp(max.data(), 10), 10);
  EXPECT_EQ(rtp->sent().size(), 1u);
  ASSERT_EQ(rtcp->sent().size(), 1u);
  EXPECT_EQ(log_.Matching({"Dropping outgoing large"}), (Events{"Dropping outgoing large RTP packet, size 2049",
                                                                "Dropping outgoing large RTCP packet, size 2049"}));

  OnWorker([&] {
    rtp->Receive(std::vector<uint8_t>(2049, 0x80));
    rtp->Receive(std::vector<uint8_t>(2048, 0x80));
    rtcp->Receive(std::vector<uint8_t>(2049, 0x80));
    rtcp->Receive(std::vector<uint8_t>(20, 0x80));
  });
  // Oversized incoming packets are dropped with a log line; the others reach the media channel at
  // full length.
  EXPECT_EQ(events_.Take(), (Events{"rtp 2048", "rtcp 20"}));
  EXPECT_EQ(log_.Matching({"Dropping incoming large"}), (Events{"Dropping incoming large RTP packet, size 2049",
                                                                "Dropping incoming large RTCP packet, size 2049"}));

  // SetOption goes to the transport channel for the socket type; an unknown type gives -1.
  EXPECT_EQ(sound->SetOption(MediaChannel::NetworkInterface::ST_RTP, 5, 6), 0);
  EXPECT_EQ(rtp->last_option, (std::pair<int, int>{5, 6}));
  EXPECT_EQ(sound->SetOption(MediaChannel::NetworkInterface::ST_RTCP, 7, 8), 0);
  EXPECT_EQ(rtcp->last_option, (std::pair<int, int>{7, 8}));
  EXPECT_EQ(sound->SetOption(static_cast<MediaChannel::NetworkInterface::SocketType>(2), 1, 1), -1);

  // Without an RTCP channel, RTCP has nowhere to go.
  FakeSession other(&signaling_);
  // Made without RTCP, so RTCP sends and options have no channel to use.
  SoundChannel* bare = manager_->CreateSoundChannel(&other, "audio", false);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->SendRtcp(max.data(), 10), -1);
  EXPECT_EQ(bare->SetOption(MediaChannel::NetworkInterface::ST_RTCP, 1, 1), -1);
  // Destroyed here because `other` is gone before TearDown runs.
  manager_->DestroySoundChannel(bare);
}

// Video reports its state as render and vsend. It has only "video_rtp", so that channel alone
// makes it writable.
TEST_F(ChannelTest, VideoStateUsesRenderAndSend) {
  Init();
  VideoChannel* video = manager_->CreateVideoChannel(&session_, "video", false, nullptr);
  ASSERT_TRUE(video);
  events_.Take();
  video->Enable(true);
  OnWorker([&] { session_.channel("video_rtp")->SetWritable(true); });
  EXPECT_EQ(events_.Take(), (Events{"render 1", "vsend 0", "render 1", "vsend 1"}));
  EXPECT_EQ(log_.Matching({"Changing video state", "Channel socket writable"}),
            (Events{"Changing video state, recv=1 send=0", "Channel socket writable (video_rtp)",
                    "Changing video state, recv=1 send=1"}));
  session_.set_remote(AudioDescription(false));
  // An answer arrives with no offer before it, so the remote description is applied and its mux
  // answer is refused.
  session_.SetState(BaseSession::STATE_RECEIVEDACCEPT);  // an answer without an offer
  EXPECT_EQ(log_.Matching({"Setting remote video description", "Invalid state for RTCP mux answer"}),
            (Events{"Setting remote video description", "Invalid state for RTCP mux answer"}));
}

}  // namespace
}  // namespace cricket
