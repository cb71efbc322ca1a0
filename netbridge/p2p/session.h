#pragma once
// One session of the older session protocol: its id, who initiated it, the
// peer's full JID, its state, the offer and answer, and the transport whose
// named channels carry its contents. Sessions are made, driven and destroyed
// by their SessionManager on the signalling thread; every signal is raised
// there, also when a channel goes on the worker thread.
#include <memory>
#include <string>
#include <vector>

#include "netbridge/base/sigslot.h"
#include "netbridge/p2p/invoke.h"
#include "netbridge/p2p/session_description.h"
#include "netbridge/p2p/session_messages.h"
#include "netbridge/p2p/transport.h"

namespace cricket {

class SessionManager;

class Session : public ClosureHandler, public sigslot::has_slots {
 public:
  // The state codes as the signals carry them.
  enum State {
    STATE_INIT = 0,
    STATE_SENTINITIATE = 1,
    STATE_RECEIVEDINITIATE = 2,
    STATE_SENTACCEPT = 3,
    STATE_RECEIVEDACCEPT = 4,
    STATE_SENTMODIFY = 5,
    STATE_RECEIVEDMODIFY = 6,
    STATE_SENTREJECT = 7,
    STATE_RECEIVEDREJECT = 8,
    STATE_SENTREDIRECT = 9,
    STATE_SENTTERMINATE = 10,
    STATE_RECEIVEDTERMINATE = 11,
    STATE_INPROGRESS = 12,
    STATE_DEINIT = 13,
  };

  // Raises STATE_DEINIT.
  ~Session() override;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const std::string& id() const { return sid_; }
  // True when this side sent the initiate.
  bool initiator() const { return initiator_; }
  const std::string& initiator_name() const { return initiator_name_; }
  const std::string& local_name() const { return local_name_; }
  // The peer's full JID: the only sender whose messages this session takes.
  const std::string& remote_name() const { return remote_name_; }
  // The namespace of the session's description (picks its client).
  const std::string& content_type() const { return content_type_; }
  State state() const { return state_; }
  SessionDialect dialect() const { return dialect_; }
  SessionManager* session_manager() const { return manager_; }
  Transport* transport() const { return transport_.get(); }

  const SessionDescription* remote_description() const { return remote_description_.get(); }
  const SessionDescription* local_description() const { return local_description_.get(); }

  // Sends the initiate with `offer` to `to` (a new session of this side
  // only). The dialect of the candidates to use is chosen before: the newer
  // one puts a p2p <transport/> into the initiate.
  bool Initiate(const std::string& to, std::unique_ptr<SessionDescription> offer,
                SessionDialect dialect = SessionDialect::kCandidates);
  // Answers a received initiate with `answer` and starts the transport.
  bool Accept(std::unique_ptr<SessionDescription> answer);
  // Refuses a received initiate; the session is then destroyed.
  bool Reject();
  // Ends the session from either side; the session is then destroyed.
  bool Terminate();

  // The session's channels, by name, through its transport.
  TransportChannel* CreateChannel(const std::string& name);
  TransportChannel* GetChannel(const std::string& name);
  void DestroyChannel(const std::string& name);

  sigslot::signal2<Session*, State> SignalState;

  void OnMessage(talk_base::Message* msg) override { RunClosure(msg); }

 private:
  friend class SessionManager;
  Session(SessionManager* manager, const std::string& local_name, const std::string& initiator_name,
          const std::string& sid, const std::string& content_type, std::unique_ptr<Transport> transport);

  // Messages for this session, already checked for sid, initiator and
  // sender. Answers the error condition, or "" when the message is taken.
  std::string OnIncomingMessage(const SessionMessage& msg);
  // A new session's initiate, after the manager answered it.
  void OnInitiateMessage(const SessionMessage& msg, std::unique_ptr<SessionDescription> offer);
  std::string OnAcceptMessage(const SessionMessage& msg);
  std::string OnCandidatesMessage(const SessionMessage& msg);
  // An error answer to one of this session's messages.
  void OnFailedSend();

  void SetState(State state);
  bool Ended() const;
  void SendSessionMessage(const std::string& type, buzz::XmlElement* child = nullptr);
  void ConnectTransport();
  void OnCandidatesReady(Transport* transport, const std::vector<Candidate>& candidates);
  void OnTransportWritable(Transport* transport);
  // Sends the candidates held for the signalling go-ahead.
  void OnSignalingReady();
  void CheckInProgress();
  // CheckInProgress on the signalling thread: at once there, else posted.
  void CheckInProgressOnSignalingThread();

  SessionManager* manager_;
  std::string local_name_;
  std::string initiator_name_;
  std::string remote_name_;
  std::string sid_;
  std::string content_type_;
  bool initiator_;
  State state_ = STATE_INIT;
  SessionDialect dialect_ = SessionDialect::kCandidates;
  std::unique_ptr<SessionDescription> remote_description_;
  std::unique_ptr<SessionDescription> local_description_;
  std::unique_ptr<Transport> transport_;
  bool transport_connecting_ = false;
  std::vector<Candidate> unsent_candidates_;
};

}  // namespace cricket
