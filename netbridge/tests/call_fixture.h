/*
 * Builds the real session manager over in-memory transports, a recording media engine and a media
 * session client, then wires the manager's signals into the fixture. Tests drive it by building
 * session iqs with SessionIq, delivering them through Deliver or Initiate, and running queued
 * signalling work with Pump. Every stanza the manager sends is kept in sent_ for Sent to filter.
 * The fixture's signal handlers accept and focus every received initiate, so a session reaches
 * STATE_SENTACCEPT inside the Deliver call.
 */
#pragma once
// The media session client and its calls on the real session layer: one
// session manager over in-memory transports takes the viewers' stanzas, and
// a stand-in for the call client accepts and focuses as the real one does.
// The engine makes recording channels: "control" and "rvideo" data channels,
// none for "rvoice", and sound/video channels unless told to fail.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "netbridge/p2p/session_manager.h"
#include "netbridge/session/cvr/call.h"
#include "netbridge/session/cvr/channel_manager.h"
#include "netbridge/session/cvr/media_description.h"
#include "netbridge/session/cvr/media_session_client.h"
#include "netbridge/tests/media_fakes.h"
#include "netbridge/tests/session_fakes.h"

namespace cricket::calltest {

constexpr const char* kSelf = "nb@localhost/cvr";
constexpr const char* kViewer = "nb@localhost/viewer";

// attributes is pasted in as is, so it must start with a space: Desc(ns, " rtp='1'") gives
// "<description xmlns='ns' rtp='1'/>".
inline std::string Desc(const std::string& ns, const std::string& attributes = "") {
  return "<description xmlns='" + ns + "'" + attributes + "/>";
}
inline std::string ControlDesc() { return Desc(NS_CONTROL_DESC); }
inline std::string RVideoDesc() { return Desc(NS_RVIDEO_DESC); }
inline std::string RVoiceDesc() { return Desc(NS_RVOICE_DESC); }

class CallTestEngine : public FakeMediaEngine {
 public:
  CallTestEngine(EventLog* log, talk_base::Thread* worker) : FakeMediaEngine(log, worker), log_(log) {}
  // Each name gets one channel, made on the first request and kept in data_, so repeated requests
  // return the same FakeDataChannel and its connects count adds up.
  ControlMediaChannel* GetDataChannel(const std::string& name) override {
    if (name != CN_CONTROL && name != CN_RVIDEO) return nullptr;
    auto& channel = data_[name];
    if (!channel) {
      channel = std::make_unique<FakeDataChannel>(name);
      channel->events = log_;
    }
    return channel.get();
  }
  std::unique_ptr<VideoMediaChannel> CreateVideoChannel(SoundMediaChannel* voice) override {
    // Failing here lets a test see what happens to channels made earlier for the same session.
    if (fail_video) return nullptr;
    return FakeMediaEngine::CreateVideoChannel(voice);
  }
  // Looks up without creating, so nullptr means the engine was never asked for that channel.
  FakeDataChannel* data(const std::string& name) {
    auto it = data_.find(name);
    return it == data_.end() ? nullptr : it->second.get();
  }
  bool fail_video = false;

 private:
  EventLog* log_;
  std::map<std::string, std::unique_ptr<FakeDataChannel>> data_;
};

class CallFixture : public testing::Test, public sigslot::has_slots {
 protected:
  CallFixture() {
    // The test thread becomes the signalling thread that Pump drains; the worker must be running
    // before the manager and engine are handed it.
    main_.WrapCurrent();
    EXPECT_TRUE(worker_.Start());
    manager_ = std::make_unique<SessionManager>(
        [this]() -> std::unique_ptr<Transport> {
          auto t = std::make_unique<test::FakeTransport>(std::make_shared<test::TransportRecord>());
          // Only a raw pointer is kept; ownership goes to the manager, so entries dangle once it
          // is reset.
          transports_.push_back(t.get());
          return t;
        },
        &worker_);
    manager_->SignalOutgoingMessage.connect(this, &CallFixture::OnOutgoing);
    manager_->SignalRequestSignaling.connect(this, &CallFixture::OnRequestSignaling);
    manager_->SignalSessionDestroy.connect(this, &CallFixture::OnSessionDestroyed);
    // The raw pointer is taken before the engine's ownership moves into the client.
    auto engine = std::make_unique<CallTestEngine>(&events_, &worker_);
    engine_ = engine.get();
    client_ = std::make_unique<MediaSessionClient>(kSelf, manager_.get(), std::move(engine));
    client_->SignalCallCreate.connect(this, &CallFixture::OnCallCreate);
  }
  ~CallFixture() override {
    // The client goes before the manager it was given, and the worker stops only after both are
    // gone.
    client_.reset();
    manager_.reset();
    worker_.Stop();
    main_.UnwrapCurrent();
  }

  // What the call client does: accept each incoming session and focus.
  void OnCallCreate(CVR_Call* call) {
    ++calls_created_;
    call->SignalSessionState.connect(this, &CallFixture::OnSessionState);
  }
  void OnSessionState(CVR_Call* call, Session* session, Session::State state) {
    states_.push_back(state);
    if (state != Session::STATE_RECEIVEDINITIATE) return;
    // The snapshot is taken before AcceptSession, so a test can tell whether the control channel
    // connected before the accept; it stays -1 when no control channel exists yet.
    if (FakeDataChannel* control = engine_->data(CN_CONTROL)) connects_at_accept_ = control->connects;
    call->AcceptSession(session);
    client_->SetFocus(call);
  }
  void OnOutgoing(SessionManager*, const buzz::XmlElement* stanza) {
    sent_.push_back(stanza->xml());
    if (forward_) forward_(stanza);
  }
  // Signalling is granted at once, so requested stanzas go out during the same Deliver.
  void OnRequestSignaling() { manager_->OnSignalingReady(); }
  void OnSessionDestroyed(Session* session) {
    if (on_session_destroyed_) on_session_destroyed_(session);
  }

  std::string SessionIq(const std::string& from, const std::string& type, const std::string& sid,
                        const std::string& inner = "") {
    // iq_ is incremented first, giving ids m1, m2 and so on; the sender is also written as the
    // initiator.
    return "<iq type='set' id='m" + std::to_string(++iq_) + "' from='" + from + "' to='" + kSelf +
           "'><session xmlns='http://www.google.com/session' type='" + type + "' id='" + sid + "' initiator='" + from +
           "'>" + inner + "</session></iq>";
  }
  void Deliver(const std::string& xml) {
    auto stanza = test::ParseXml(xml);
    manager_->OnIncomingMessage(stanza.get());
  }
  // An initiate from `from`; the session, or nullptr when it is already gone.
  Session* Initiate(const std::string& from, const std::string& sid, const std::string& description) {
    Deliver(SessionIq(from, "initiate", sid, description));
    // The lookup runs after delivery, so a refused or already destroyed session gives nullptr.
    return manager_->GetSession(sid, from);
  }
  void TerminateFrom(const std::string& from, const std::string& sid) { Deliver(SessionIq(from, "terminate", sid)); }
  // Runs the signalling thread's queue until it is empty (bounded).
  void Pump() {
    // At most 100 passes, each with no wait, so a handler that keeps posting cannot hang the test.
    for (int i = 0; i < 100 && main_.size() > 0; ++i) main_.ProcessMessages(0);
  }
  // The session messages of `type` sent for `sid`.
  std::vector<std::string> Sent(const std::string& type, const std::string& sid) const {
    std::vector<std::string> out;
    for (const std::string& s : sent_) {
      // This is a plain substring match on the serialized stanza, so an inner element with the
      // same type or id attribute also counts.
      if (s.find("type='" + type + "'") != std::string::npos && s.find("id='" + sid + "'") != std::string::npos)
        out.push_back(s);
    }
    return out;
  }

  talk_base::Thread main_;
  talk_base::Thread worker_;
  EventLog events_;
  std::unique_ptr<SessionManager> manager_;
  std::vector<test::FakeTransport*> transports_;
  CallTestEngine* engine_ = nullptr;
  std::unique_ptr<MediaSessionClient> client_;
  std::vector<std::string> sent_;
  std::vector<Session::State> states_;
  int calls_created_ = 0;
  int connects_at_accept_ = -1;
  int iq_ = 0;
  // Called from OnSessionDestroyed when set; empty by default.
  std::function<void(Session*)> on_session_destroyed_;
  // Where this side's stanzas go besides sent_.
  std::function<void(const buzz::XmlElement*)> forward_;
};

}  // namespace cricket::calltest
