/*
 * Bridges a gloox client and the SessionManager. Start registers a raw extension for the session
 * namespace, rebuilds each incoming session set as a buzz stanza for the manager, and connects to
 * the manager's signals. Outgoing results and errors are sent as they are. Sets go out as new
 * gloox IQs, and any set other than a reject or terminate is kept in pending_ as its own id
 * handler. OnAnswer drops that entry and, on an error, gives the manager a minimal error stanza.
 * Destroying a session removes its pending entries; nothing flows before Start.
 */
#include "netbridge/p2p/session_manager_task.h"

#include <gloox/client.h>
#include <gloox/iq.h>

#include <algorithm>

#include "netbridge/base/logging.h"
#include "netbridge/p2p/session.h"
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
  // Handlers were registered only if Start ran.
  if (!started_) return;
  client_->removeIqHandler(this, kExtRawSession);
  for (const auto& set : pending_) client_->removeIDHandler(set.get());
}

void SessionManagerTask::Start() {
  if (started_) return;
  started_ = true;
  client_->registerStanzaExtension(new buzz::RawElement(kExtRawSession, kSessionFilter));
  client_->registerIqHandler(this, kExtRawSession);
  manager_->SignalOutgoingMessage.connect(this, &SessionManagerTask::OnOutgoingMessage);
  manager_->SignalRequestSignaling.connect(this, &SessionManagerTask::OnRequestSignaling);
  manager_->SignalSessionDestroy.connect(this, &SessionManagerTask::OnSessionDestroy);
}

bool SessionManagerTask::handleIq(const gloox::IQ& iq) {
  const auto* raw = iq.findExtension<buzz::RawElement>(kExtRawSession);
  // Returning false leaves a non-set iq, or one without the session element, for other handlers.
  if (iq.subtype() != gloox::IQ::Set || !raw || !raw->element()) return false;
  // The manager reads the stanza as it came: type, id, from, to, session.
  buzz::XmlElement stanza("iq");
  stanza.addAttribute("type", "set");
  // The id is copied so that the manager's result or error answers the same iq.
  stanza.addAttribute("id", iq.id());
  stanza.addAttribute("from", iq.from().full());
  stanza.addAttribute("to", iq.to().full());
  stanza.addChild(raw->element()->clone());
  manager_->OnIncomingMessage(&stanza);
  return true;
}

bool SessionManagerTask::PendingSet::Of(const Session& session) const {
  return sid_ == session.id() && initiator_ == session.initiator_name();
}

void SessionManagerTask::OnAnswer(PendingSet* set, const gloox::IQ& iq) {
  // Entries are matched by pointer; an answer for an entry that has already been removed is
  // ignored.
  auto it = std::find_if(pending_.begin(), pending_.end(), [set](const auto& p) { return p.get() == set; });
  if (it == pending_.end()) return;
  // The entry is held until the end of the call so its stanza outlives OnFailedSend.
  std::unique_ptr<PendingSet> answered = std::move(*it);
  pending_.erase(it);
  if (iq.subtype() != gloox::IQ::Error) return;
  LOG(LS_WARNING) << "session message " << iq.id() << " refused by " << iq.from().full();
  // The manager reads only the sender of the error, so the type, id and from attributes are
  // enough.
  buzz::XmlElement error("iq");
  error.addAttribute("type", "error");
  error.addAttribute("id", iq.id());
  error.addAttribute("from", iq.from().full());
  manager_->OnFailedSend(answered->stanza(), &error);
}

void SessionManagerTask::OnSessionDestroy(Session* session) {
  // An answer that never comes must not keep anything of a session that is gone.
  std::erase_if(pending_, [&](const std::unique_ptr<PendingSet>& set) {
    if (!set->Of(*session)) return false;
    client_->removeIDHandler(set.get());
    return true;
  });
}

void SessionManagerTask::OnOutgoingMessage(SessionManager*, const buzz::XmlElement* stanza) {
  if (!stanza) return;
  if (stanza->findAttribute("type") != "set") {
    client_->send(stanza->clone());
    return;
  }
  // The set gets a fresh id from the client rather than the id in the stanza.
  gloox::IQ iq(gloox::IQ::Set, gloox::JID(stanza->findAttribute("to")), client_->getID());
  const buzz::XmlElement* session = nullptr;
  for (const buzz::XmlElement* child : stanza->children()) {
    if (child->name() == "session") session = child;
    // Every child is copied, not only the session element.
    iq.addExtension(new buzz::FixedElement(kExtSessionOut, child->clone()));
  }
  // A reject or terminate ends its session as it leaves: its answer has
  // nobody to tell.
  const std::string type = session ? session->findAttribute("type") : std::string();
  // Sets with no session child, as well as rejects and terminates, go out with no handler.
  if (!session || type == kTypeReject || type == kTypeTerminate) {
    client_->send(iq);
    return;
  }
  // The others go out with a handler of their own, so their answer comes back here.
  auto set =
      std::make_unique<PendingSet>(this, *stanza, session->findAttribute("id"), session->findAttribute("initiator"));
  PendingSet* handler = set.get();
  pending_.push_back(std::move(set));
  client_->send(iq, handler, kContextSessionSet);
}

// The go-ahead is given at once, inside the request.
void SessionManagerTask::OnRequestSignaling() { manager_->OnSignalingReady(); }

}  // namespace cricket
