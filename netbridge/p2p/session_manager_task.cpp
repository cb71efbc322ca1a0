#include "netbridge/p2p/session_manager_task.h"

#include <gloox/client.h>
#include <gloox/iq.h>

#include "netbridge/base/logging.h"
#include "netbridge/p2p/session_manager.h"
#include "netbridge/p2p/session_messages.h"
#include "netbridge/xmpp/tasks.h"

namespace cricket {

namespace {
enum { kContextSessionSet = 1 };
constexpr const char* kSessionFilter = "/iq/session[@xmlns='http://www.google.com/session']";
}  // namespace

SessionManagerTask::SessionManagerTask(gloox::Client* client, SessionManager* manager)
    : client_(client), manager_(manager) {}

SessionManagerTask::~SessionManagerTask() {
  if (!started_) return;
  client_->removeIqHandler(this, kExtRawSession);
  client_->removeIDHandler(this);
}

void SessionManagerTask::Start() {
  if (started_) return;
  started_ = true;
  client_->registerStanzaExtension(new buzz::RawElement(kExtRawSession, kSessionFilter));
  client_->registerIqHandler(this, kExtRawSession);
  manager_->SignalOutgoingMessage.connect(this, &SessionManagerTask::OnOutgoingMessage);
  manager_->SignalRequestSignaling.connect(this, &SessionManagerTask::OnRequestSignaling);
}

bool SessionManagerTask::handleIq(const gloox::IQ& iq) {
  const auto* raw = iq.findExtension<buzz::RawElement>(kExtRawSession);
  if (iq.subtype() != gloox::IQ::Set || !raw || !raw->element()) return false;
  // The manager reads the stanza as it came: type, id, from, to, session.
  buzz::XmlElement stanza("iq");
  stanza.addAttribute("type", "set");
  stanza.addAttribute("id", iq.id());
  stanza.addAttribute("from", iq.from().full());
  stanza.addAttribute("to", iq.to().full());
  stanza.addChild(raw->element()->clone());
  manager_->OnIncomingMessage(&stanza);
  return true;
}

void SessionManagerTask::handleIqID(const gloox::IQ& iq, int context) {
  if (context != kContextSessionSet) return;
  auto it = pending_.find(iq.id());
  if (it == pending_.end()) return;
  std::unique_ptr<buzz::XmlElement> orig = std::move(it->second);
  pending_.erase(it);
  if (iq.subtype() != gloox::IQ::Error) return;
  LOG(LS_WARNING) << "session message " << iq.id() << " refused by " << iq.from().full();
  buzz::XmlElement error("iq");
  error.addAttribute("type", "error");
  error.addAttribute("id", iq.id());
  error.addAttribute("from", iq.from().full());
  manager_->OnFailedSend(orig.get(), &error);
}

void SessionManagerTask::OnOutgoingMessage(SessionManager*, const buzz::XmlElement* stanza) {
  if (!stanza) return;
  if (stanza->findAttribute("type") != "set") {
    client_->send(stanza->clone());
    return;
  }
  // Sets go out with an id of the client's, so their answer comes back here.
  const std::string id = client_->getID();
  gloox::IQ iq(gloox::IQ::Set, gloox::JID(stanza->findAttribute("to")), id);
  for (const buzz::XmlElement* child : stanza->children()) {
    iq.addExtension(new buzz::FixedElement(kExtSessionOut, child->clone()));
  }
  pending_[id].reset(stanza->clone());
  client_->send(iq, this, kContextSessionSet);
}

void SessionManagerTask::OnRequestSignaling() { manager_->OnSignalingReady(); }

}  // namespace cricket
