// libFuzzer target: a peer's stanzas, parsed as the XMPP stream is, handed
// to the session manager the way the session task hands them (session iqs;
// an error answer as the failure of what we sent last), with the media
// descriptions read by the real parser and sessions over an in-memory
// transport. Received sessions are accepted, get one local candidate and go
// writable; one session of our own is offered first, and "$SID" in the input
// stands for its id so the peer can answer it. Every session iq must get
// exactly one answer.
#include <gloox/parser.h>
#include <gloox/tag.h>
#include <gloox/taghandler.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "netbridge/base/thread.h"
#include "netbridge/p2p/session_manager.h"
#include "netbridge/session/cvr/media_description.h"
#include "netbridge/tests/media_description_client.h"
#include "netbridge/tests/session_fakes.h"
#include "tests/support/fuzz_check.h"

namespace {

using namespace cricket;

constexpr const char* kSelf = "nb@localhost/cvr";
constexpr const char* kPeer = "nb@localhost/viewer";

using cv::fuzz::Check;

class Harness : public gloox::TagHandler, public sigslot::has_slots {
 public:
  Harness() {
    manager_ = std::make_unique<SessionManager>(
        []() -> std::unique_ptr<Transport> {
          return std::make_unique<test::FakeTransport>(std::make_shared<test::TransportRecord>());
        },
        nullptr);
    for (const char* ns : {NS_JINGLE_RTP, NS_CONTROL_DESC, NS_RVIDEO_DESC, NS_RVOICE_DESC}) {
      manager_->AddClient(ns, &client_);
    }
    manager_->SignalOutgoingMessage.connect(this, &Harness::OnOutgoing);
    manager_->SignalRequestSignaling.connect(this, &Harness::OnRequestSignaling);
    manager_->SignalSessionCreate.connect(this, &Harness::OnSessionCreate);
    manager_->SignalSessionDestroy.connect(this, &Harness::OnSessionDestroy);
  }

  // Offers the peer a control session; its id.
  std::string Offer() {
    Session* s = manager_->CreateSession(kSelf, NS_CONTROL_DESC);
    auto offer = std::make_unique<SessionDescription>();
    offer->AddContent(CN_CONTROL, NS_CONTROL_DESC, NewContentDescription(MEDIA_TYPE_CONTROL));
    s->CreateChannel(CN_CONTROL);
    Check(s->Initiate(kPeer, std::move(offer)));
    return s->id();
  }

  void handleTag(gloox::Tag* tag) override {
    if (!tag || tag->name() != "iq") return;
    if (tag->findAttribute("type") == "error") {
      if (last_set_) manager_->OnFailedSend(last_set_.get(), tag);
    } else if (SessionManager::IsSessionMessage(tag)) {
      answers_ = 0;
      manager_->OnIncomingMessage(tag);
      Check(answers_ == 1);
      AcceptReceived();
    }
    talk_base::Thread::Current()->ProcessMessages(0);
  }

  void End() {
    manager_.reset();
    talk_base::Thread::Current()->ProcessMessages(0);
    Check(live_.empty());
  }

 private:
  void OnOutgoing(SessionManager*, const buzz::XmlElement* stanza) {
    const std::string type = stanza->findAttribute("type");
    if (type == "result" || type == "error") {
      ++answers_;
    } else {
      last_set_.reset(stanza->clone());
    }
  }
  void OnRequestSignaling() { manager_->OnSignalingReady(); }
  void OnSessionCreate(Session* session, bool received) {
    live_.push_back(session);
    if (received) received_.push_back({session->id(), session->initiator_name()});
  }
  void OnSessionDestroy(Session* session) { std::erase(live_, session); }

  // What the media session client does with an offer it takes: a channel
  // per content, the answer, then the transport finds a candidate and
  // connects.
  void AcceptReceived() {
    auto pending = std::move(received_);
    for (const auto& [sid, initiator] : pending) {
      Session* s = manager_->GetSession(sid, initiator);
      if (!s || s->state() != Session::STATE_RECEIVEDINITIATE) continue;
      for (const ContentInfo& content : s->remote_description()->contents()) s->CreateChannel(content.name);
      if (!s->Accept(CreateAnswer(s->remote_description()))) continue;
      auto* transport = static_cast<test::FakeTransport*>(s->transport());
      if (!transport) continue;
      Candidate c;
      c.name = CN_CONTROL;
      c.address = "127.0.0.1";
      c.port = 40000;
      c.username = "abcdefghijklmnop";
      c.password = "ABCDEFGHIJKLMNOP";
      transport->RaiseCandidates({c});
      // The candidates may have ended the session (a refused send).
      if (manager_->GetSession(sid, initiator) != s) continue;
      for (const ContentInfo& content : s->remote_description()->contents()) {
        if (s->GetChannel(content.name)) transport->SetWritable(content.name, true);
      }
    }
  }

  test::MediaDescriptionClient client_;
  std::unique_ptr<SessionManager> manager_;
  std::vector<Session*> live_;
  std::vector<std::pair<std::string, std::string>> received_;
  std::unique_ptr<buzz::XmlElement> last_set_;
  int answers_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static talk_base::Thread* main_thread = [] {
    auto* t = new talk_base::Thread();
    t->WrapCurrent();
    return t;
  }();
  (void)main_thread;
  Harness harness;
  const std::string sid = harness.Offer();
  std::string input(reinterpret_cast<const char*>(data), size);
  for (size_t at = input.find("$SID"); at != std::string::npos; at = input.find("$SID", at + sid.size())) {
    input.replace(at, 4, sid);
  }
  gloox::Parser parser(&harness);
  std::string stream = "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams'>";
  parser.feed(stream);
  parser.feed(input);
  harness.End();
  return 0;
}
