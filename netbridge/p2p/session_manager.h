#pragma once
// SessionManager: the sessions of one login. It takes the session iqs the
// XMPP side hands it, finds the session by (id, initiator) and the sender's
// full JID, makes a session for an initiate in a namespace that a client is
// registered for, answers every iq it takes with a result or an error, and
// hands every stanza it wants sent to SignalOutgoingMessage (the
// SessionManagerTask sends them). All on the signalling thread (the thread
// that made it); the worker thread is where the transports run.
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "netbridge/base/sigslot.h"
#include "netbridge/base/thread.h"
#include "netbridge/p2p/session.h"
#include "netbridge/p2p/session_description.h"
#include "netbridge/p2p/transport.h"

namespace cricket {

class PortAllocator;

class SessionManager : public talk_base::MessageHandler, public sigslot::has_slots {
 public:
  using TransportFactory = std::function<std::unique_ptr<Transport>()>;

  // Sessions get the libnice transport (CreateP2PTransport) over `allocator`.
  SessionManager(PortAllocator* allocator, talk_base::Thread* worker_thread);
  // Sessions get what `factory` makes.
  SessionManager(TransportFactory factory, talk_base::Thread* worker_thread);
  // Destroys the sessions left, telling their clients.
  ~SessionManager() override;

  talk_base::Thread* signaling_thread() const { return signaling_thread_; }
  talk_base::Thread* worker_thread() const { return worker_thread_; }

  // One client per description namespace.
  void AddClient(const std::string& content_type, SessionClient* client);
  void RemoveClient(const std::string& content_type);
  SessionClient* GetClient(const std::string& content_type) const;

  // A new outgoing session (this side the initiator) with a fresh id.
  Session* CreateSession(const std::string& local_name, const std::string& content_type);
  // Takes the session out of every lookup at once; deletes it from the
  // signalling thread's queue after telling its client (OnSessionDestroy).
  // A second call for the same session does nothing.
  void DestroySession(Session* session);
  // nullptr when there is none, or when it is being destroyed.
  Session* GetSession(const std::string& sid, const std::string& initiator) const;
  size_t session_count() const { return sessions_.size(); }

  // True for an iq set that carries a session element.
  static bool IsSessionMessage(const buzz::XmlElement* stanza);
  // A session iq set from the XMPP side. Answers every one with a result or
  // an error through SignalOutgoingMessage.
  void OnIncomingMessage(const buzz::XmlElement* stanza);
  // The peer answered one of our session sets with an error: the session
  // named in it (when it still exists) is ended without a further message.
  void OnFailedSend(const buzz::XmlElement* orig_stanza, const buzz::XmlElement* error_stanza);

  // A session has candidates to send: SignalRequestSignaling asks the owner,
  // who answers with OnSignalingReady when stanzas can go out.
  void OnSignalingReady();
  sigslot::signal0<> SignalRequestSignaling;

  // Every stanza to send (iq sets without an id, results, errors).
  sigslot::signal2<SessionManager*, const buzz::XmlElement*> SignalOutgoingMessage;
  sigslot::signal2<Session*, bool> SignalSessionCreate;
  sigslot::signal1<Session*> SignalSessionDestroy;

  void OnMessage(talk_base::Message* msg) override;

 private:
  friend class Session;
  using SessionKey = std::pair<std::string, std::string>;  // (sid, initiator)

  Session* CreateSessionInternal(const std::string& local_name, const std::string& initiator_name,
                                 const std::string& sid, const std::string& content_type, bool received_initiate);
  // Answers the error condition, or "" when the message was taken.
  std::string HandleInitiate(const SessionMessage& msg);
  void Send(const buzz::XmlElement* stanza);
  void RequestSignaling(Session* session);
  void FinalDestroy(Session* session);

  TransportFactory factory_;
  talk_base::Thread* signaling_thread_;
  talk_base::Thread* worker_thread_;
  std::map<std::string, SessionClient*> clients_;
  std::map<SessionKey, Session*> sessions_;
  // Sessions taken out of the lookup, waiting for their posted deletion.
  std::set<Session*> dying_;
  std::set<Session*> waiting_for_signaling_;
};

}  // namespace cricket
