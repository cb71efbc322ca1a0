/*
 * Drives one session through its states: Initiate, Accept, Reject and Terminate build session iqs
 * and hand them to the manager's Send, and the manager routes received messages into
 * OnIncomingMessage, OnInitiateMessage and OnFailedSend. Transport signals feed two paths.
 * Gathered candidates wait in unsent_candidates_ until the manager's go-ahead calls
 * OnSignalingReady. Writability changes are carried to the signalling thread, where they can move
 * an accepted session to STATE_INPROGRESS. Every path that ends a session hands it to
 * manager_->DestroySession instead of deleting it.
 */
#include "netbridge/p2p/session.h"

#include "netbridge/base/logging.h"
#include "netbridge/p2p/session_manager.h"

namespace cricket {

// initiator_ is true exactly when initiator_name equals local_name; CreateSession passes
// local_name for both, so its sessions are initiators.
Session::Session(SessionManager* manager, const std::string& local_name, const std::string& initiator_name,
                 const std::string& sid, const std::string& content_type, std::unique_ptr<Transport> transport)
    : manager_(manager),
      local_name_(local_name),
      initiator_name_(initiator_name),
      sid_(sid),
      content_type_(content_type),
      initiator_(initiator_name == local_name),
      transport_(std::move(transport)) {
  // Without a transport no signals are connected, the channel calls return nullptr, and
  // CheckInProgress never reaches STATE_INPROGRESS.
  if (transport_) {
    transport_->SignalCandidatesReady.connect(this, &Session::OnCandidatesReady);
    transport_->SignalWritableState.connect(this, &Session::OnTransportWritable);
  }
}

Session::~Session() {
  // state_ is set directly, not through SetState, so STATE_DEINIT is raised on every deletion,
  // even one that follows a session that never changed state.
  state_ = STATE_DEINIT;
  SignalState(this, state_);
}

// STATE_INPROGRESS is not among these, so a running session can still be terminated and still
// takes messages.
bool Session::Ended() const {
  return state_ == STATE_SENTREJECT || state_ == STATE_RECEIVEDREJECT || state_ == STATE_SENTTERMINATE ||
         state_ == STATE_RECEIVEDTERMINATE || state_ == STATE_DEINIT;
}

void Session::SetState(State state) {
  // Setting the same state twice raises nothing.
  if (state == state_) return;
  state_ = state;
  SignalState(this, state);
}

void Session::SendSessionMessage(const std::string& type, buzz::XmlElement* child) {
  auto iq = MakeSessionIq(remote_name_, type, sid_, initiator_name_);
  if (child) SessionElement(iq.get())->addChild(child);
  manager_->Send(iq.get());
}

bool Session::Initiate(const std::string& to, std::unique_ptr<SessionDescription> offer, SessionDialect dialect) {
  // A second Initiate fails because state_ has left STATE_INIT.
  if (!initiator_ || state_ != STATE_INIT || to.empty()) return false;
  remote_name_ = to;
  dialect_ = dialect;
  local_description_ = std::move(offer);
  auto iq = MakeSessionIq(remote_name_, kTypeInitiate, sid_, initiator_name_);
  buzz::XmlElement* session = SessionElement(iq.get());
  // With no client, or a translation that gives nullptr, the initiate goes out without a
  // description.
  if (SessionClient* client = manager_->GetClient(content_type_)) {
    if (auto description = client->TranslateSessionDescription(local_description_.get())) {
      session->addChild(description.release());
    }
  }
  if (dialect_ == SessionDialect::kTransportInfo) {
    auto* transport = new buzz::XmlElement(session, "transport");
    transport->setXmlns(NS_GOOGLE_P2P);
  }
  // The state first: the answer may come back inside the send.
  SetState(STATE_SENTINITIATE);
  manager_->Send(iq.get());
  // The transport starts only after the initiate has been sent, so any candidates it reports go
  // out after the initiate.
  ConnectTransport();
  return true;
}

bool Session::Accept(std::unique_ptr<SessionDescription> answer) {
  // Only the receiving side may answer, and only while the initiate is unanswered.
  if (initiator_ || state_ != STATE_RECEIVEDINITIATE) return false;
  local_description_ = std::move(answer);
  std::unique_ptr<buzz::XmlElement> description;
  if (SessionClient* client = manager_->GetClient(content_type_)) {
    description = client->TranslateSessionDescription(local_description_.get());
  }
  // A null description sends the accept with no child.
  SendSessionMessage(kTypeAccept, description.release());
  SetState(STATE_SENTACCEPT);
  ConnectTransport();
  // The channels may already have become writable before the accept, so the check runs here rather
  // than waiting for the next writable signal.
  CheckInProgress();
  return true;
}

bool Session::Reject() {
  if (initiator_ || state_ != STATE_RECEIVEDINITIATE) return false;
  SendSessionMessage(kTypeReject);
  SetState(STATE_SENTREJECT);
  manager_->DestroySession(this);
  return true;
}

bool Session::Terminate() {
  // Calling this on a session that has already ended returns false and sends nothing.
  if (Ended()) return false;
  // A session never offered has nobody to tell.
  if (state_ != STATE_INIT) {
    SendSessionMessage(kTypeTerminate);
    SetState(STATE_SENTTERMINATE);
  }
  manager_->DestroySession(this);
  return true;
}

TransportChannel* Session::CreateChannel(const std::string& name) {
  if (!transport_) return nullptr;
  return transport_->CreateChannel(name);
}

TransportChannel* Session::GetChannel(const std::string& name) {
  return transport_ ? transport_->GetChannel(name) : nullptr;
}

void Session::DestroyChannel(const std::string& name) {
  if (!transport_) return;
  transport_->DestroyChannel(name);
  // Channels go on the worker thread; the state must not be raised there.
  CheckInProgressOnSignalingThread();
}

void Session::ConnectTransport() {
  // transport_connecting_ makes ConnectChannels run at most once, whether Initiate or Accept
  // starts it.
  if (!transport_ || transport_connecting_) return;
  transport_connecting_ = true;
  transport_->ConnectChannels();
}

void Session::OnCandidatesReady(Transport*, const std::vector<Candidate>& candidates) {
  if (Ended() || candidates.empty()) return;
  // Candidates pile up across reports; RequestSignaling may be called many times, and the
  // manager's set keeps a single entry for this session.
  unsent_candidates_.insert(unsent_candidates_.end(), candidates.begin(), candidates.end());
  manager_->RequestSignaling(this);
}

void Session::OnSignalingReady() {
  if (Ended() || unsent_candidates_.empty()) return;
  std::vector<Candidate> candidates;
  // The queue is emptied before the send, so candidates reported during the send wait for the next
  // go-ahead.
  candidates.swap(unsent_candidates_);
  auto iq = MakeCandidatesIq(remote_name_, sid_, initiator_name_, dialect_, candidates);
  manager_->Send(iq.get());
}

void Session::OnTransportWritable(Transport*) { CheckInProgressOnSignalingThread(); }

void Session::CheckInProgressOnSignalingThread() {
  talk_base::Thread* signaling = manager_->signaling_thread();
  // With no signalling thread, the check runs inline on whatever thread raised the signal.
  if (!signaling || signaling->IsCurrent()) {
    CheckInProgress();
  } else {
    PostClosure(signaling, [this] { CheckInProgress(); });
  }
}

void Session::CheckInProgress() {
  // Only the two accept states advance, so an already running or ended session is left as it is.
  if (state_ != STATE_SENTACCEPT && state_ != STATE_RECEIVEDACCEPT) return;
  // A transport without channels is never all writable.
  if (!transport_ || !transport_->all_channels_writable()) return;
  SetState(STATE_INPROGRESS);
}

void Session::OnInitiateMessage(const SessionMessage& msg, std::unique_ptr<SessionDescription> offer) {
  remote_description_ = std::move(offer);
  // The transport-accept goes out before the state change, so it leaves ahead of anything a client
  // sends in reaction to SignalState.
  if (HasP2PTransport(*msg.session)) {
    dialect_ = SessionDialect::kTransportInfo;
    // The newer dialect expects its transport to be taken before anything else.
    auto* transport = new buzz::XmlElement("transport");
    transport->setXmlns(NS_GOOGLE_P2P);
    SendSessionMessage(kTypeTransportAccept, transport);
  }
  SetState(STATE_RECEIVEDINITIATE);
}

std::string Session::OnAcceptMessage(const SessionMessage& msg) {
  // Only an initiator that is still waiting for its answer may take an accept; anything else gets
  // unexpected-request.
  if (!initiator_ || state_ != STATE_SENTINITIATE) return kErrorUnexpectedRequest;
  std::unique_ptr<SessionDescription> answer;
  SessionClient* client = manager_->GetClient(content_type_);
  const buzz::XmlElement* description =
      FindDescription(*msg.session, [this](const std::string& ns) { return ns == content_type_; });
  // With no matching description or no client, an empty description is taken; a description the
  // client cannot parse gets bad-request, and the state stays unchanged.
  if (description && client) {
    answer = client->CreateSessionDescription(description);
    if (!answer) return kErrorBadRequest;
  } else {
    answer = std::make_unique<SessionDescription>();
  }
  // The result goes out before the state change and the progress check.
  manager_->Send(MakeResult(msg).get());
  remote_description_ = std::move(answer);
  SetState(STATE_RECEIVEDACCEPT);
  CheckInProgress();
  return {};
}

std::string Session::OnCandidatesMessage(const SessionMessage& msg) {
  std::vector<Candidate> candidates;
  // Candidates are taken in any state that is not ended; a parse failure gets bad-request and no
  // result.
  if (!ParseCandidates(*msg.session, msg.type, &candidates)) return kErrorBadRequest;
  manager_->Send(MakeResult(msg).get());
  if (msg.type == kTypeTransportInfo) dialect_ = SessionDialect::kTransportInfo;
  // The transport keeps those of channels not made yet.
  if (transport_ && !candidates.empty()) transport_->OnRemoteCandidates(candidates);
  return {};
}

std::string Session::OnIncomingMessage(const SessionMessage& msg) {
  // Ended sessions answer item-not-found to every message.
  if (Ended()) return kErrorItemNotFound;
  if (msg.type == kTypeAccept) return OnAcceptMessage(msg);
  if (msg.type == kTypeCandidates || msg.type == kTypeTransportInfo) return OnCandidatesMessage(msg);
  if (msg.type == kTypeReject) {
    if (!initiator_ || state_ != STATE_SENTINITIATE) return kErrorUnexpectedRequest;
    manager_->Send(MakeResult(msg).get());
    SetState(STATE_RECEIVEDREJECT);
    manager_->DestroySession(this);
    return {};
  }
  if (msg.type == kTypeTerminate) {
    manager_->Send(MakeResult(msg).get());
    SetState(STATE_RECEIVEDTERMINATE);
    manager_->DestroySession(this);
    return {};
  }
  if (msg.type == kTypeTransportAccept) {
    if (!initiator_) return kErrorUnexpectedRequest;
    manager_->Send(MakeResult(msg).get());
    return {};
  }
  if (msg.type == kTypeInitiate) return kErrorUnexpectedRequest;
  return kErrorFeatureNotImplemented;
}

void Session::OnFailedSend() {
  // No terminate is sent and the state is left unchanged: the session goes straight to
  // destruction.
  if (Ended()) return;
  LOG(LS_WARNING) << "session " << sid_ << ": " << remote_name_ << " refused a message; the session ends";
  manager_->DestroySession(this);
}

}  // namespace cricket
