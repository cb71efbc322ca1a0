/*
 * Keeps the sessions of one login keyed by (sid, initiator) and the clients keyed by description
 * namespace. Incoming stanzas are parsed. An initiate creates a session; any other message reaches
 * its session only after a check of the sender. Each parsed session iq gets either a result or an
 * error. Destruction has two phases: DestroySession removes the session from the lookups and adds
 * it to dying_, and a posted MSG_DESTROY makes FinalDestroy tell the signal and the client before
 * deleting it. Requests for signalling collect in waiting_for_signaling_ until OnSignalingReady
 * drains them.
 */
#include "netbridge/p2p/session_manager.h"

#include "netbridge/base/logging.h"
#include "netbridge/base/thread_checks.h"
#include "netbridge/p2p/session_messages.h"

namespace cricket {

namespace {
enum { MSG_DESTROY = 1 };
using SessionData = talk_base::TypedMessageData<Session*>;
}  // namespace

// The signalling thread is whichever thread constructs the manager.
SessionManager::SessionManager(TransportFactory factory, talk_base::Thread* worker_thread)
    : factory_(std::move(factory)), signaling_thread_(talk_base::Thread::Current()), worker_thread_(worker_thread) {}

SessionManager::~SessionManager() {
  // Each session is erased before FinalDestroy runs; the second loop ends because FinalDestroy
  // erases its session from dying_.
  while (!sessions_.empty()) {
    Session* session = sessions_.begin()->second;
    sessions_.erase(sessions_.begin());
    FinalDestroy(session);
  }
  while (!dying_.empty()) FinalDestroy(*dying_.begin());
}

void SessionManager::AddClient(const std::string& content_type, SessionClient* client) {
  // A second client for the same namespace replaces the first.
  clients_[content_type] = client;
}

void SessionManager::RemoveClient(const std::string& content_type) { clients_.erase(content_type); }

SessionClient* SessionManager::GetClient(const std::string& content_type) const {
  auto it = clients_.find(content_type);
  return it == clients_.end() ? nullptr : it->second;
}

Session* SessionManager::CreateSession(const std::string& local_name, const std::string& content_type) {
  NB_DCHECK_RUN_ON(signaling_thread_);
  std::string sid;
  // Random ids are drawn until (sid, local_name) is free; that is the same key the new session is
  // stored under.
  do {
    sid = CreateRandomId();
  } while (sessions_.count({sid, local_name}));
  return CreateSessionInternal(local_name, local_name, sid, content_type, false);
}

Session* SessionManager::CreateSessionInternal(const std::string& local_name, const std::string& initiator_name,
                                               const std::string& sid, const std::string& content_type,
                                               bool received_initiate) {
  // With an empty factory the session has no transport.
  auto* session = new Session(this, local_name, initiator_name, sid, content_type, factory_ ? factory_() : nullptr);
  // For a received initiate the peer is the initiator's full JID, and from then on only messages
  // from that JID reach the session.
  if (received_initiate) session->remote_name_ = initiator_name;
  // The session is stored before the signals fire, so handlers can already find it through
  // GetSession.
  sessions_[{sid, initiator_name}] = session;
  SignalSessionCreate(session, received_initiate);
  if (SessionClient* client = GetClient(content_type)) client->OnSessionCreate(session, received_initiate);
  return session;
}

void SessionManager::DestroySession(Session* session) {
  // Null, or a session already dying, is ignored; the key must also map to this very session.
  if (!session || dying_.count(session)) return;
  auto it = sessions_.find({session->id(), session->initiator_name()});
  if (it == sessions_.end() || it->second != session) return;
  sessions_.erase(it);
  waiting_for_signaling_.erase(session);
  dying_.insert(session);
  // With no signalling thread the session is deleted before the call returns.
  if (signaling_thread_) {
    signaling_thread_->Post(this, MSG_DESTROY, new SessionData(session));
  } else {
    FinalDestroy(session);
  }
}

void SessionManager::OnMessage(talk_base::Message* msg) {
  auto* data = static_cast<SessionData*>(msg->pdata);
  // A session is deleted only while it is still in dying_, so one that has already been finalized
  // is not deleted twice.
  if (msg->message_id == MSG_DESTROY && data && dying_.count(data->data())) FinalDestroy(data->data());
  delete data;
}

void SessionManager::FinalDestroy(Session* session) {
  // Order matters here: the session leaves both sets first, then the observers and the client are
  // told while it still exists, and only then is it deleted.
  NB_DCHECK_RUN_ON(signaling_thread_);
  dying_.erase(session);
  waiting_for_signaling_.erase(session);
  SignalSessionDestroy(session);
  if (SessionClient* client = GetClient(session->content_type())) client->OnSessionDestroy(session);
  delete session;
}

Session* SessionManager::GetSession(const std::string& sid, const std::string& initiator) const {
  auto it = sessions_.find({sid, initiator});
  return it == sessions_.end() ? nullptr : it->second;
}

bool SessionManager::IsSessionMessage(const buzz::XmlElement* stanza) {
  SessionMessage msg;
  // A malformed session iq still counts, because only kNotSession is excluded.
  return stanza && ParseSessionMessage(*stanza, &msg) != ParseStatus::kNotSession;
}

void SessionManager::Send(const buzz::XmlElement* stanza) { SignalOutgoingMessage(this, stanza); }

void SessionManager::OnIncomingMessage(const buzz::XmlElement* stanza) {
  NB_DCHECK_RUN_ON(signaling_thread_);
  if (!stanza) return;
  SessionMessage msg;
  const ParseStatus status = ParseSessionMessage(*stanza, &msg);
  if (status == ParseStatus::kNotSession) return;
  // The default error covers any status other than kOk, so a malformed session iq is answered
  // bad-request.
  std::string error = kErrorBadRequest;
  if (status == ParseStatus::kOk) {
    if (msg.type == kTypeInitiate) {
      error = HandleInitiate(msg);
    } else {
      // Only the session's peer may speak for it: an id learnt by someone
      // else opens nothing.
      Session* session = GetSession(msg.sid, msg.initiator);
      if (!session || msg.from.empty() || session->remote_name() != msg.from) {
        LOG(LS_WARNING) << "session " << msg.type << " from " << msg.from << " for an unknown session " << msg.sid;
        error = kErrorItemNotFound;
      } else {
        error = session->OnIncomingMessage(msg);
      }
    }
  }
  // Handlers send their own result and return ""; every other outcome is answered with exactly one
  // error here.
  if (!error.empty()) Send(MakeError(msg, error).get());
}

std::string SessionManager::HandleInitiate(const SessionMessage& msg) {
  // The initiator is the sender itself, and a session exists only once.
  if (msg.initiator != msg.from) return kErrorBadRequest;
  if (GetSession(msg.sid, msg.initiator)) return kErrorUnexpectedRequest;
  const buzz::XmlElement* description =
      FindDescription(*msg.session, [this](const std::string& ns) { return GetClient(ns) != nullptr; });
  if (!description) {
    LOG(LS_WARNING) << "initiate from " << msg.from << " without a description we know";
    return kErrorFeatureNotImplemented;
  }
  const std::string content_type = description->xmlns();
  std::unique_ptr<SessionDescription> offer = GetClient(content_type)->CreateSessionDescription(description);
  if (!offer) return kErrorBadRequest;
  // OnSessionCreate runs here, before OnInitiateMessage stores the offer, so at that point the
  // session's remote_description() is still null.
  Session* session = CreateSessionInternal(msg.to, msg.initiator, msg.sid, content_type, true);
  // The result leaves before OnInitiateMessage, so any transport-accept follows it.
  Send(MakeResult(msg).get());
  session->OnInitiateMessage(msg, std::move(offer));
  return {};
}

void SessionManager::OnFailedSend(const buzz::XmlElement* orig_stanza, const buzz::XmlElement* error_stanza) {
  NB_DCHECK_RUN_ON(signaling_thread_);
  if (!orig_stanza || !error_stanza) return;
  const buzz::XmlElement* session_element = nullptr;
  for (const buzz::XmlElement* child : orig_stanza->children()) {
    // If there are several session children, the last one wins.
    if (child->name() == "session") session_element = child;
  }
  if (!session_element) return;
  Session* session = GetSession(session_element->findAttribute("id"), session_element->findAttribute("initiator"));
  // Only the peer's own answer counts.
  const std::string from = error_stanza->findAttribute("from");
  // An error from anyone but the session's peer is ignored.
  if (session && !from.empty() && session->remote_name() == from) session->OnFailedSend();
}

void SessionManager::RequestSignaling(Session* session) {
  // The set keeps one entry per session, however many times the session asks.
  waiting_for_signaling_.insert(session);
  SignalRequestSignaling();
}

void SessionManager::OnSignalingReady() {
  NB_DCHECK_RUN_ON(signaling_thread_);
  std::set<Session*> waiting;
  // Swapping first means that sessions asking during the loop wait for the next call; dying
  // sessions are skipped.
  waiting.swap(waiting_for_signaling_);
  for (Session* session : waiting) {
    if (!dying_.count(session)) session->OnSignalingReady();
  }
}

}  // namespace cricket
